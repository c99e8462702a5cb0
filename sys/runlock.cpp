#include "sys/runlock.h"

#include "sys/access.h"

namespace {

// In the global namespace, so that runs in different sessions (an
// administrator's and a deployment's as SYSTEM) see the same lock.
const wchar_t LOCK_NAME[] = L"Global\\Zelvox.uninstall.run";

}  // namespace

RunLock RunLock::Take() {
    RunLock lock;
    // Nobody but this user, SYSTEM and Administrators may take it from us
    // or let it go. A name that another party made first and keeps from us
    // is a run we cannot tell from one in progress: it keeps us waiting,
    // never lets us in.
    const PrivateSecurity security(SecuredObject::File);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.Descriptor(), FALSE};
    lock.mutex_.Reset(CreateMutexW(security.Valid() ? &attributes : nullptr, FALSE, LOCK_NAME));
    if (!lock.mutex_.Valid()) return lock;
    // A run that ended while it held the lock left it abandoned: it is free.
    const DWORD wait = WaitForSingleObject(lock.mutex_.Get(), 0);
    lock.held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return lock;
}

RunLock::~RunLock() {
    if (held_ && mutex_.Valid()) ReleaseMutex(mutex_.Get());
}
