/*
 * Hands the arguments after the program name to RunSimCli and returns its status.
 */
#include <iostream>

#include "SimCli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return qlonsim::RunSimCli(args, std::cout, std::cerr);
}
