#include <stdexcept>

#include "app/form_main.h"

namespace qv {

void TFormMain::ButtonOpenDICOMClick(TObject*) { throw std::runtime_error("not available yet"); }

}  // namespace qv
