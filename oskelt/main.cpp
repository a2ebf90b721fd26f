#include "oskelt/lifetime.h"

int main(int argc, char** argv) { oskelt::startUp(argc, argv); }
