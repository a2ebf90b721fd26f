/*
 * Passes the command line to startUp, which does the work.
 */
#include "pindrel/startup.h"

int main(int argc, char** argv) { pindrel::startUp(argc, argv); }
