// Painting with the program's style beside the common "Windows" and "Fusion"
// styles, in one run: a checkable tree of 2000 items, a menu of 20 items and a
// panel of controls, each rendered into an image. Prints, per workload and
// style, the first (cold) repaint and the mean warm repaint in milliseconds,
// and each warm figure's ratio to "Windows".
//   xvfb-run -a bench_style_paint [rounds] [--only STYLE]   (default 200 rounds)
// --only paints with one style alone, so that two whole runs can be compared.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "panels/style_plain.h"

namespace {

// A widget and every widget inside it take the style.
void applyStyle(QWidget* widget, QStyle* style) {
    widget->setStyle(style);
    // Setting a style on a widget does not reach its children, so each descendant gets it by
    // itself; findChildren searches the whole subtree. setStyle takes no ownership, so the style
    // must outlive the widget.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setStyle(style);
}

// Builds 40 groups of 49 items, 40 + 1960 = 2000 in all. The items belong to the tree through the
// parent given to their constructors.
std::unique_ptr<QWidget> makeTree() {
    auto tree = std::make_unique<QTreeWidget>();
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Faces")});
    for (int g = 0; g < 40; ++g) {
        auto* group = new QTreeWidgetItem(tree.get(), {QStringLiteral("Group %1").arg(g), QString()});
        group->setCheckState(0, Qt::Checked);
        for (int i = 0; i < 49; ++i) {
            auto* item = new QTreeWidgetItem(group, {QStringLiteral("mesh %1").arg(i), QString::number(i * 37)});
            // Items 0, 3, 6 and so on stay unchecked, so both states of the check box are painted.
            item->setCheckState(0, i % 3 ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Comes after the items are added, because it expands only those already in the tree.
    tree->expandAll();
    tree->setAlternatingRowColors(true);
    if (QTreeWidgetItem* item = tree->topLevelItem(0)->child(2))
        item->setSelected(true);
    tree->resize(360, 700);
    return tree;
}

// Of the 20 positions, 5, 11 and 17 become separators and the other 17 become commands; the
// submenu entry comes on top of these.
std::unique_ptr<QWidget> makeMenu() {
    auto menu = std::make_unique<QMenu>();
    for (int i = 0; i < 20; ++i) {
        if (i % 6 == 5) {
            menu->addSeparator();
            continue;
        }
        // Qt shows the part of the text after the tab in the shortcut column.
        QAction* action = menu->addAction(QStringLiteral("Command number %1\tCtrl+%2").arg(i).arg(i % 10));
        action->setCheckable(i % 2 == 0);
        // Multiples of 4 are even, so each action checked here was made checkable by the line
        // before; an action that is not checkable would ignore it.
        action->setChecked(i % 4 == 0);
        action->setEnabled(i != 7);
    }
    menu->addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Inside"));
    // The menu is never popped up, so it must be given its size here; measure takes the image size
    // from it.
    menu->adjustSize();
    return menu;
}

// Adding a widget to the layout makes it a child of the panel. The panel therefore owns the
// controls created with new, and applyStyle finds them.
std::unique_ptr<QWidget> makePanel() {
    auto panel = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(panel.get());
    layout->addWidget(new QPushButton(QStringLiteral("Build")));
    auto* check = new QCheckBox(QStringLiteral("Lock"));
    check->setChecked(true);
    layout->addWidget(check);
    layout->addWidget(new QRadioButton(QStringLiteral("Faces")));
    layout->addWidget(new QSpinBox);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Entire Hierarchy"), QStringLiteral("Selection")});
    layout->addWidget(combo);
    layout->addWidget(new QSlider(Qt::Horizontal));
    auto* bar = new QScrollBar(Qt::Horizontal);
    bar->setRange(0, 100);
    layout->addWidget(bar);
    auto* progress = new QProgressBar;
    progress->setValue(100);  // not busy: no glow in the timed frames
    layout->addWidget(progress);
    layout->addWidget(new QLineEdit(QStringLiteral("0.0001")));
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Tool"));
    tool->setAutoRaise(true);
    layout->addWidget(tool);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("General"));
    tabs->addTab(new QWidget, QStringLiteral("Simplification"));
    layout->addWidget(tabs);
    auto* group = new QGroupBox(QStringLiteral("Apply after Importing"));
    group->setCheckable(true);
    layout->addWidget(group);
    panel->resize(320, 480);
    return panel;
}

// Milliseconds for the first render and the mean of the later ones. Both stay 0 for a style that
// was not run.
struct Figures {
    double coldMs = 0;
    double warmMs = 0;
};

// Expects a widget that already has its size and style, and rounds of at least 1, as the mean
// divides by it.
Figures measure(QWidget* widget, int rounds) {
    // Polishing and the image allocation happen before the clock starts, so the cold figure covers
    // only the first render call.
    widget->ensurePolished();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    clock.start();
    widget->render(&image);
    Figures f;
    f.coldMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    for (int i = 0; i < rounds; ++i)
        widget->render(&image);
    f.warmMs = clock.nsecsElapsed() / 1e6 / rounds;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rounds = 200;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    struct Named {
        const char* name;
        std::unique_ptr<QStyle> style;
    };
    // The order matters: the ratio below takes "Windows" from index 1. The vector owns the styles
    // and outlives the widgets, which last for one pass of the inner loop.
    std::vector<Named> styles;
    styles.push_back({"StylePlain", std::make_unique<StylePlain>()});
    styles.push_back({"Windows", std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Windows")))});
    styles.push_back({"Fusion", std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))});
    struct Workload {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Workload workloads[] = {{"tree-2000", makeTree}, {"menu-20", makeMenu}, {"panel", makePanel}};
    std::printf("%-10s %-11s %9s %9s %8s\n", "workload", "style", "cold_ms", "warm_ms", "x_windows");
    for (const Workload& w : workloads) {
        std::vector<Figures> figures;
        for (const Named& s : styles) {
            // The factory returns null for a style it does not know. A skipped style still adds an
            // empty entry, so that figures and styles keep the same indices.
            if (!s.style || (only && std::strcmp(only, s.name) != 0)) {
                figures.push_back({});
                continue;
            }
            // A new widget for each style makes its cold repaint a true first one. The style
            // object itself is shared by the workloads, so anything it keeps from one is there for
            // the next.
            std::unique_ptr<QWidget> widget = w.make();
            applyStyle(widget.get(), s.style.get());
            figures.push_back(measure(widget.get(), rounds));
        }
        // Stays 0 when "Windows" was skipped, and the ratio column then prints 0.00 instead of
        // dividing by zero. Otherwise a warm 3 ms against 2 ms for "Windows" prints 1.50.
        const double windows = figures[1].warmMs;
        for (std::size_t i = 0; i < styles.size(); ++i)
            std::printf("%-10s %-11s %9.3f %9.3f %8.2f\n", w.name, styles[i].name, figures[i].coldMs,
                        figures[i].warmMs, windows > 0 ? figures[i].warmMs / windows : 0.0);
    }
    return 0;
}
