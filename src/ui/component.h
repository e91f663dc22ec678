// Base of every control and record: a name and the owner that created it.
#pragma once

#include <string>

namespace qv {

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner;
    std::string Name;
};

}  // namespace qv
