#pragma once
// One setup or removal at a time on the machine: both jobs change the same
// machine-wide keys and the same installation, and a removal that ran under
// an open setup would delete what the setup is about to register.
#include <utility>

#include "sys/handles.h"

class RunLock {
public:
    // Held when no other run holds it; a run that ended without letting go
    // (it crashed or was killed) holds it no more.
    [[nodiscard]] static RunLock Take();
    RunLock() = default;
    RunLock(RunLock&& other) noexcept : mutex_(std::move(other.mutex_)), held_(std::exchange(other.held_, false)) {}
    RunLock& operator=(RunLock&&) = delete;
    ~RunLock();

    bool Held() const { return held_; }

private:
    UniqueHandle mutex_;
    bool held_ = false;
};
