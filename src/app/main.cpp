/*
 * Passes the arguments after the program name, and choose_windows, to run.
 */
#include <string>
#include <vector>

#include "app/run.hpp"
#include "app/windows_choice.hpp"

int main(int argc, char** argv) {
  briva::app::run(std::vector<std::string>(argv + 1, argv + argc), briva::app::choose_windows);
}
