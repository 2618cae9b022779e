// The reference of bench_startup: the least a Qt Widgets program does to put
// a window on screen (an application, one window of the program's size, the
// event loop).

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Fenêtre"));
    window.setWindowTitle(QStringLiteral("Fenêtre nue"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
