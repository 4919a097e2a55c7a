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

# The whole suite built with clang under ASan/UBSan (the tests that play in
# real time to the sound server left out: too slow under the sanitizers;
# a test that fails once gets a second run, for the sanitizers' own hiccups
# with the libraries' threads), then every fuzz target for 60 s, all at once.
sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	scripts/run-tests build/sanitize -LE realtime --repeat until-pass:2
	scripts/run-fuzz build/sanitize 60

clean:
	rm -rf build
