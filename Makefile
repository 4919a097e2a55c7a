# The two commands: `make run` and `make test`.
.PHONY: run test build deps bench sanitize fuzz clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

run: build
	./build/release/bin/kiv-player

test: build
	scripts/run-tests build/release

bench: build
	./build/release/bin/kiv_bench

# Model tests under ASan/UBSan and bounded fuzz runs of the MIDI file readers and of the lyrics road.
sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	KIV_VERIFICA_RILETTURE=1 ctest --preset sanitize
	scripts/run-fuzz build/sanitize 60

clean:
	rm -rf build
