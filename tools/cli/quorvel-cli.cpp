#include <iostream>

#include "QuorvelCli.h"

int main(int argc, char** argv) {
    return quorvel::RunQuorvelCli(argc, argv, std::cout, std::cerr);
}
