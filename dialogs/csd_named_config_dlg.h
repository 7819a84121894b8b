// The configuration-name prompt of the named-configuration mode.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class csdNamedConfigDlg : public QDialog {
public:
    // Resource 138, starting with the name given.
    explicit csdNamedConfigDlg(const std::string& name, QWidget* owner = nullptr);

    // The name being edited; after OK, the new name.
    const std::string& Name() const { return name_; }

    void accept() override;

private:
    std::string name_;
    QLineEdit* edit_;
};
