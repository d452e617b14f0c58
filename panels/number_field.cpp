#include "panels/number_field.h"

#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>

#include "app/options.h"
#include "view/button_icon_size.h"

namespace {

// Qt's validator refuses a plain number above the top as soon as it has more
// integer digits than the top: typing 1000 into a field up to 999.9 would stop
// at 100. Such a number is let through as intermediate and the save step
// clamps it; letters, signs below a bottom of 0, commas and decimals beyond
// the limit stay refused.
class NumberValidator : public QDoubleValidator {
public:
    using QDoubleValidator::QDoubleValidator;

    State validate(QString& input, int& pos) const override {
        const State state = QDoubleValidator::validate(input, pos);
        if (state != Invalid)
            return state;
        static const QRegularExpression plain(QStringLiteral("^-?[0-9]*(\\.([0-9]*))?$"));
        const QRegularExpressionMatch m = plain.match(input);
        if (!m.hasMatch() || (input.startsWith('-') && bottom() >= 0) || m.captured(2).size() > decimals())
            return Invalid;
        return Intermediate;
    }
};

}  // namespace

int fieldWidthFor(const QLineEdit* field, const QString& widest) {
    // As the line edit measures its own size hint: the text, two pixels of
    // margin on either side and the cursor, then the frame the style adds.
    const QMargins text = field->textMargins();
    const QMargins contents = field->contentsMargins();
    const int width = field->fontMetrics().horizontalAdvance(widest) + 2 * 2 + 1 + text.left() +
                      text.right() + contents.left() + contents.right();
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth =
        field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (field->isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    return field->style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, field->height()), field)
        .width();
}

QDoubleValidator* installNumberValidator(QLineEdit* field, double bottom, double top, int decimals) {
    auto* validator = new NumberValidator(bottom, top, decimals, field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(c);
    field->setValidator(validator);
    return validator;
}

bool parseNumberField(const QString& text, float& value) {
    bool ok = false;
    const float v = text.toFloat(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

float clampNumber(float value, float lo, float hi) {
    return value > hi ? hi : (value < lo ? lo : value);
}

bool saveNumberField(const QLineEdit* field, float lo, float hi, float& target) {
    float v = 0.0f;
    if (!parseNumberField(field->text(), v))
        return false;
    target = clampNumber(v, lo, hi);
    return true;
}

QString numberFieldText(double value) {
    return QString::number(value, 'g', 6);
}

void setHelpTip(QWidget* widget, const QString& text) {
    widget->setToolTip(text);
    widget->setWhatsThis(text);
}

void ThresholdFields::setUp() const {
    const int width = 60 * buttonIconSize / 16;
    for (QLineEdit* edit : {vertices, vertexNormals, normals, uvs})
        edit->setFixedWidth(width);
    installNumberValidator(vertices, 0, 1, 6);
    installNumberValidator(vertexNormals, 0, 90, 2);
    installNumberValidator(normals, 0, 180, 2);
    installNumberValidator(uvs, 0, kUvThresholdTop, 6);
}

void ThresholdFields::show(const JoinOptions& values) const {
    vertices->setText(numberFieldText(values.joinVerticesThreshold));
    vertexNormals->setText(numberFieldText(values.dontJoinVerticesNormalsThreshold));
    normals->setText(numberFieldText(values.joinNormalsThreshold));
    uvs->setText(numberFieldText(values.joinUVsThreshold));
}

void ThresholdFields::save(JoinOptions& values) const {
    saveNumberField(vertices, 0.0f, 1.0f, values.joinVerticesThreshold);
    saveNumberField(vertexNormals, 0.0f, 90.0f, values.dontJoinVerticesNormalsThreshold);
    saveNumberField(normals, 0.0f, 180.0f, values.joinNormalsThreshold);
    saveNumberField(uvs, 0.0f, 0.01f, values.joinUVsThreshold);
}
