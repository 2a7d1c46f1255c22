/*
 * Passes the command line to run(), whose result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return velmo::app::run(argc, argv); }
