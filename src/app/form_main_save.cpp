#include <stdexcept>

#include "app/form_main.h"

namespace qv {

void TFormMain::ButtonSaveDICOMClick(TObject*) {
    throw std::runtime_error("not available yet");
}

}  // namespace qv
