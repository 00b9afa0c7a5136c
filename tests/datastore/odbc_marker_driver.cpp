// A library that stands for any library a hostile connection text could make the ODBC driver
// manager load: loading it appends a line to the file named by NB_ODBC_MARKER. It is no ODBC
// driver; the driver manager gives up on it right after loading it, which is all a test needs.

#include <cstdio>
#include <cstdlib>

namespace {

struct LoadMarker
{
    LoadMarker()
    {
        const char *path = std::getenv("NB_ODBC_MARKER");
        if (!path || !*path)
            return;
        if (std::FILE *file = std::fopen(path, "a")) {
            std::fputs("loaded\n", file);
            std::fclose(file);
        }
    }
};

const LoadMarker marker;

} // namespace
