/*
 * Passes the command line unchanged to hostMain, which runs the program.
 */
#include "host/host_main.h"

int main(int argc, char** argv) {
    hostMain(argc, argv);
}
