/*
 * Hands the arguments to host::run; a normal return ends with status 0.
 */
#include "host/run.hpp"

int main(int argc, char** argv) { host::run(argc, argv); }
