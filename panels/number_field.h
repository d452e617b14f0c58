// The number fields of the preference pages: a validator that takes '.' as
// the decimal point whatever the user's locale, the parse that counts a
// non-finite result as no number, the clamp of the save steps and the text
// that shows a stored value.
#pragma once

#include <QString>

class QLineEdit;
class QDoubleValidator;
class QWidget;
struct JoinOptions;

// Installs a decimal validator (bottom, top, decimals) on the field, owned
// by the field, in the "C" locale without group separators.
QDoubleValidator* installNumberValidator(QLineEdit* field, double bottom, double top, int decimals);

// The text as a float; false for empty, unreadable or non-finite text.
bool parseNumberField(const QString& text, float& value);

// hi above hi, else at least lo (a NaN never reaches here).
float clampNumber(float value, float lo, float hi);

// Stores the field's number clamped to [lo, hi] into target; an empty or
// unreadable field leaves target as it was. True when target was written.
bool saveNumberField(const QLineEdit* field, float lo, float hi, float& target);

// A stored value as a field shows it: general format, 6 significant digits.
QString numberFieldText(double value);

// The width at which the field shows widest whole, with its frame, its text
// margins and the cursor after the last character.
int fieldWidthFor(const QLineEdit* field, const QString& widest);

// The tool tip and the What's This text of a control, one text for both.
void setHelpTip(QWidget* widget, const QString& text);

// The four join-threshold fields that the joining and importer pages share:
// vertex distance (0..1 percent), vertex normal angle (0..90), normal angle
// (0..180) and texture distance (0..0.01).
struct ThresholdFields {
    QLineEdit* vertices;
    QLineEdit* vertexNormals;
    QLineEdit* normals;
    QLineEdit* uvs;

    // Widths that grow with the icon size, and the validators of the ranges.
    void setUp() const;
    void show(const JoinOptions& values) const;
    // Each field that holds a number stores it clamped; the others keep theirs.
    void save(JoinOptions& values) const;
};
// The top of the texture distance: the single-precision 0.01 widened.
inline constexpr double kUvThresholdTop = double(0.01f);
