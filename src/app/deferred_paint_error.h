// A paint that cannot read the window edits must not cut a load short: a
// half-loaded volume, or one never marked loaded, would stay ready for Save
// DICOM. The paints of a load run through one of these, which keeps the first
// such error to be raised once the load is complete.
#pragma once

#include <exception>

#include "ui/runtime.h"

namespace qv {

class DeferredPaintError {
public:
    template <class Paint>
    void Run(Paint&& paint) {
        try {
            paint();
        } catch (const EConvertError&) {
            if (!error_) error_ = std::current_exception();
        }
    }
    void RethrowIfAny() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

}  // namespace qv
