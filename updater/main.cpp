/*
 * Passes the command line to runEntry and returns its exit code.
 */
#include "updater/program/entry.h"

int main(int argc, char** argv) {
  return updater::runEntry(argc, argv);
}
