#include "shell/shell.hpp"

int main(int argc, char** argv) { return tessolin::shell::start_up(argc, argv); }
