// The configuration-name prompt.
#include "dialogs/csd_named_config_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/dialog_units.h"

// name_ holds the starting name until OK replaces it, so after Cancel it is still the name passed
// in.
csdNamedConfigDlg::csdNamedConfigDlg(const std::string& name, QWidget* owner)
    : QDialog(owner), name_(name) {
    setObjectName("138");
    const DialogUnits du(QApplication::font());
    setFixedSize(du.Size(186, 48));

    auto* label = new QLabel("Configuration Name", this);
    label->setGeometry(du.Rect(7, 9, 70, 8));
    edit_ = new QLineEdit(QString::fromStdString(name), this);
    edit_->setObjectName("1023");
    edit_->setGeometry(du.Rect(80, 7, 99, 14));
    label->setBuddy(edit_);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setGeometry(du.Rect(75, 27, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    cancel->setGeometry(du.Rect(129, 27, 50, 14));
    // OK goes to this class's accept, which copies the text before closing.
    connect(ok, &QPushButton::clicked, this, &csdNamedConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The starting name is selected so that typing replaces it.
    edit_->selectAll();
    edit_->setFocus();
}

void csdNamedConfigDlg::accept() {
    // Taken as typed, even when empty; nothing checks it.
    name_ = edit_->text().toStdString();
    QDialog::accept();
}
