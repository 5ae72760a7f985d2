// Program entry of the Vordash interpreter.
#include <cstdio>
#include <cstring>

#include "core/file_save.h"
#include "host/program_entry.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
    // From the start to the end, in every mode and on every thread: a write past the file
    // size limit (standard output, standard error, the log file, a save) fails with "File
    // too large" and is reported where its failure is, instead of ending the process
    // without a word.
    const Karsto::FileSizeSignalIgnored fileSizeLimit;
    // First of all: a descriptor 0, 1 or 2 left closed would give its number to the next
    // file or socket opened, and what is meant for the console would go there.
    if (const int error = Karsto::openClosedStandardDescriptors(); error != 0) {
        std::fprintf(stderr, "Can not open /dev/null for a closed standard descriptor: %s\n", std::strerror(error));
        return 1;
    }
    return Karsto::programEntry(argc, argv);
}
