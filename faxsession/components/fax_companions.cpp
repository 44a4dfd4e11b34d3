#include "faxsession/components/fax_companions.h"

#include "faxsession/components/abstract_fax.h"

namespace vel {

void NotifyFaxSiblings(QObject* component, TOperation operation) {
  QObject* owner = component ? component->parent() : nullptr;
  if (!owner) return;
  // A copy: a notification may add or remove children.
  const QObjectList siblings = owner->children();
  for (QObject* child : siblings) {
    if (child == component) continue;
    if (auto* fax = dynamic_cast<TVelCustomAbstractFax*>(child)) fax->Notification(component, operation);
  }
}

TVelAbstractFaxStatus::TVelAbstractFaxStatus(QObject* owner) : QObject(owner) {
  NotifyFaxSiblings(this, TOperation::opInsert);
}

TVelAbstractFaxStatus::~TVelAbstractFaxStatus() { NotifyFaxSiblings(this, TOperation::opRemove); }

TVelCustomAbstractFax* TVelAbstractFaxStatus::Fax() const noexcept { return Fax_.data(); }
void TVelAbstractFaxStatus::SetFax(TVelCustomAbstractFax* fax) noexcept { Fax_ = fax; }

TVelFaxLog::TVelFaxLog(QObject* owner) : QObject(owner) { NotifyFaxSiblings(this, TOperation::opInsert); }

TVelFaxLog::~TVelFaxLog() { NotifyFaxSiblings(this, TOperation::opRemove); }

TVelCustomAbstractFax* TVelFaxLog::Fax() const noexcept { return Fax_.data(); }
void TVelFaxLog::SetFax(TVelCustomAbstractFax* fax) noexcept { Fax_ = fax; }

}  // namespace vel
