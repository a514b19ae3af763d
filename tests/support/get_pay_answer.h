// The model get/pay dialog answered as a user who takes what it proposes.
#pragma once

#include <QLineEdit>
#include <QString>
#include <memory>

#include "nodedef/ui/model_getpay_dialog.h"
#include "tests/support/desktop_typing.h"

namespace jov::fixture {

// Accepts the next get/pay dialog as it stands; the text it proposed (empty until it shows).
inline std::shared_ptr<QString> take_proposed_get_pay() {
    auto proposed = std::make_shared<QString>();
    when_modal<CModelGetPayDlg>([proposed](CModelGetPayDlg* d) {
        *proposed = d->Expression()->text();
        d->accept();
    });
    return proposed;
}

}  // namespace jov::fixture
