#include <iostream>

int main() {
  std::cout << "{\"type\":\"ready\"}" << std::endl;
  return 0;
}
