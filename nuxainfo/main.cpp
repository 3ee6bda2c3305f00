// Entry point of NUXAINFO.
#include "nuxainfo/nuxainfo.h"

int main(int argc, char** argv) {
    return nuxainfo_main(argc, argv);
}
