#include <cstdio>

int main()
{
    // The main window is not built yet: the program only reports that.
    std::printf("kiv-player: the main window is not there yet; the song model, "
                "translation and preparation are built and tested.\n");
    return 0;
}
