// The application icon: the installed theme icon, or the same picture drawn here.
#pragma once

#include <QIcon>

namespace qv::gui {

QIcon WindowIcon();

}  // namespace qv::gui
