#include <iostream>

#include "SimTool.h"

int main(int argc, char** argv) {
    return quorvel::RunQuorvelSim(argc, argv, std::cout, std::cerr);
}
