/*
 * Hands the command line to startUp, which parks this thread and does not return.
 */
#include "oskelt/startup.h"

int main(int argc, char** argv) { oskelt::startUp(argc, argv); }
