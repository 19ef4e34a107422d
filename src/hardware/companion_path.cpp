#include "hardware/companion_path.h"

namespace quorvant::hardware {

std::expected<std::string, std::string> default_companion_program() {
  return std::unexpected("Пакет помощника датчиков не собран в эту программу");
}

}  // namespace quorvant::hardware
