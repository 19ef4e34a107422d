// fltmc.exe: listing filter drivers needs administrator rights, which is all the product asks of it.
#include <cstdio>

#include "platform/machine.h"
#include "tool.h"

namespace winsim {

int run_fltmc(const Invocation&) {
  if (!quorvant::platform::process_elevated()) {
    std::fprintf(stdout, "FilterFindFirst failed with error 0x80070005\nAccess is denied.\n");
    return 5;
  }
  std::fprintf(stdout, "\nFilter Name                     Num Instances    Altitude    Frame\n"
                       "------------------------------  -------------  ------------  -----\n"
                       "WdFilter                                5       328010         0\n");
  return 0;
}

}  // namespace winsim
