// A picture that opens a web address when clicked, with the address as its tooltip.
#pragma once

#include <QLabel>
#include <string>

class CHyperlink : public QLabel {
public:
    explicit CHyperlink(QWidget* parent);

    void SetUrl(const std::string& url);
    const std::string& Url() const { return url_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::string url_;
    bool pressed_ = false;
};
