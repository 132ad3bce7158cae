#pragma once
// A box for one number: typed text is taken on Enter or when the box loses focus, the arrow
// keys step it, and an empty box holds "not a number". Values are held within the range.
#include <QLineEdit>
#include <QLocale>
#include <functional>

namespace tessaly::app {

class NumberBox : public QLineEdit {
public:
    using ChangedHandler = std::function<void(double oldValue, double newValue)>;

    explicit NumberBox(QWidget* parent = nullptr);

    // NaN while the box is empty or holds no number.
    double Value() const { return value_; }
    // Held within the range (NaN empties the box); raises ValueChanged when the value differs.
    void SetValue(double value);
    void SetRange(double minimum, double maximum);
    // Digits after the point; negative: as many as the value needs.
    void SetDecimals(int decimals);
    void SetStep(double step) { step_ = step; }
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }

    // Raised for every change, whether typed or set.
    ChangedHandler ValueChanged;

    // The value a text stands for in the language of the texts or in the invariant form; NaN
    // when it is none.
    static double Parse(const QString& text);
    // The number conventions of the language the texts are shown in.
    static QLocale TextLocale();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Commit();
    void ShowValue();

    double value_;
    double minimum_;
    double maximum_;
    double step_ = 1;
    int decimals_ = 0;
};

}  // namespace tessaly::app
