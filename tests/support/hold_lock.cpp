// Holds argv[1]'s lock as another copy of the program does (the platform's own FileLock), says
// "held", and keeps it until its input closes or it is killed.
#include <iostream>
#include <string>

#include "platform/shared_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto lock = quorvant::platform::FileLock::acquire(argv[1], quorvant::platform::FileLock::Mode::exclusive);
  if (!lock) {
    std::cerr << lock.error() << "\n";
    return 1;
  }
  std::cout << "held" << std::endl;
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  return 0;
}
