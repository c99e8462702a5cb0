#pragma once
// What a change came to: made, nothing to do (what was to go was not
// there, what was to be written already stood), or refused with the
// system's error. A caller that goes on past a refusal says so where it
// calls.
#include <windows.h>

class [[nodiscard]] Outcome {
public:
    // Made.
    constexpr Outcome() = default;
    static constexpr Outcome NothingToDo() { return Outcome(Kind::NothingToDo, ERROR_SUCCESS); }
    static constexpr Outcome Failed(DWORD error) {
        return error == ERROR_SUCCESS ? Outcome() : Outcome(Kind::Failed, error);
    }
    // A write's result code.
    static constexpr Outcome OfWrite(LONG result) { return Failed(static_cast<DWORD>(result)); }
    // A deletion's result code: what was not there is nothing to do.
    static constexpr Outcome OfDeletion(LONG result) {
        return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND ? NothingToDo() : OfWrite(result);
    }

    constexpr bool Succeeded() const { return kind_ != Kind::Failed; }
    constexpr bool Changed() const { return kind_ == Kind::Made; }
    // ERROR_SUCCESS unless refused.
    constexpr DWORD Error() const { return error_; }

    // Of a sequence that goes on past a refusal: the first refusal stands,
    // else whether anything was made.
    constexpr Outcome& Merge(Outcome next) {
        if (kind_ == Kind::Failed) return *this;
        if (next.kind_ == Kind::NothingToDo && kind_ == Kind::Made) return *this;
        *this = next;
        return *this;
    }

private:
    enum class Kind { Made, NothingToDo, Failed };
    constexpr Outcome(Kind kind, DWORD error) : kind_(kind), error_(error) {}
    Kind kind_ = Kind::Made;
    DWORD error_ = ERROR_SUCCESS;
};
