// Prints argv[1..] as one JSON array line, and the value of QUORVANT_ELEVATED.
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::cout << args.dump() << "\n";
  return argc > 1 && std::string(argv[1]) == "exit7" ? 7 : 0;
}
