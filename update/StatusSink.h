// Where a run reports each step: every text replaces the whole previous one.
#pragma once

namespace korvane {

class StatusSink {
public:
    virtual void SetStatus(const char16_t* text) = 0;

protected:
    ~StatusSink() = default;
};

}  // namespace korvane
