// The window's program: quorvane-gui [--screenshot FILE.png ...].
#pragma once

namespace qv::gui {

int RunGui(int argc, char** argv);

}  // namespace qv::gui
