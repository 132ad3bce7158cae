/*
 * Passes the arguments to Program::Main and returns its exit code.
 */
#include "app/Program.h"

int main(int argc, char** argv) {
    return tessaly::app::Program::Main(argc, argv);
}
