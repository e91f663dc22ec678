// The window's side of the conversion steps: their lines go to a memo, their
// progress to the form's progress bar.
#pragma once

#include <string>

#include "pipeline/series_pipeline.h"
#include "ui/controls.h"

namespace qv {

class MemoSink : public convert::PipelineSink {
public:
    MemoSink(TMemo& memo, TProgressBar& bar) : memo_(memo), bar_(bar) {}
    void Line(const std::string& line) override { memo_.Add(line); }
    void ProgressMax(int32_t max) override { bar_.SetMax(max); }
    void Progress(int32_t position) override { bar_.SetPosition(position); }

private:
    TMemo& memo_;
    TProgressBar& bar_;
};

}  // namespace qv
