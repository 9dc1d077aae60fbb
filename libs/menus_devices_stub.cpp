// Stand-ins for the audio device and HRTF menus, so the options menu links until the real
// ones arrive. They build nothing.
#include "menus.h"

namespace menus {

void output_menu(Game&, WayBack, Installer, State*) {}
void input_menu(Game&, WayBack, Installer, State*, bool) {}
void hrtf_model_menu(Game&, WayBack, Installer, State*) {}

}  // namespace menus
