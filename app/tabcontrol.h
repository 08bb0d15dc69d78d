// A tab control whose pages share its own coordinates: a child placed at (x, y) on a page sits at
// (x, y) from the control's top-left corner, tab strip included. Click passes the tab shown before.
#pragma once

#include <QTabBar>
#include <QWidget>

#include <cstdint>
#include <vector>

class TabControl : public QWidget {
    Q_OBJECT

public:
    explicit TabControl(QWidget* parent = nullptr);

    // Adds a tab with an empty page and returns the page, to be the parent of that tab's controls.
    QWidget* addTab(const QString& caption);
    QWidget* page(int index) const { return pages_.at(std::size_t(index)); }
    int currentIndex() const { return bar_->currentIndex(); }
    void setCurrentIndex(int index) { bar_->setCurrentIndex(index); }
    QTabBar* tabBar() const { return bar_; }

signals:
    // Raised after the tab shown has changed, with the index of the tab shown before.
    void Click(std::int16_t PreviousTab);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPage(int index);

    QTabBar* bar_;
    std::vector<QWidget*> pages_;
    int shown_ = -1;
};
