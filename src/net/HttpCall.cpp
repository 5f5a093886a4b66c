#include "net/HttpCall.h"

namespace vestrel {

const char kHttpCancelled[] = "the call was cancelled: the program is stopping";

void THttpCancel::Cancel() {
  std::lock_guard guard(FLock);
  FCancelled = true;
  // Under the lock: the call's scope cannot end while its end runs.
  if (FEnd) FEnd();
}

bool THttpCancel::Cancelled() const {
  std::lock_guard guard(FLock);
  return FCancelled;
}

THttpCancel::TScope::TScope(THttpCancel& cancel, std::function<void()> end) : FCancel(cancel) {
  std::lock_guard guard(FCancel.FLock);
  FCancel.FEnd = std::move(end);
  if (FCancel.FCancelled) FCancel.FEnd();
}

THttpCancel::TScope::~TScope() {
  std::lock_guard guard(FCancel.FLock);
  FCancel.FEnd = nullptr;
}

}  // namespace vestrel
