// pdfa-convert: converts a PDF file to PDF/A or PDF/X through the plug-in, as the editor would.
#include <cstdio>

int main(int argc, char** argv)
{
    std::fprintf(stderr, "pdfa-convert: not yet wired to the stand-in host\n");
    return 2;
}
