#include "exercise/RandomGenerator.h"
#include "ui/ErrorDisplay.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>

#include <exception>
#include <optional>

int main(int argc, char *argv[])
{
    // The fragments' sequence starts afresh before the window exists.
    sulmarix::SeedRandomGenerator();

    std::optional<QApplication> application;
    const auto showError = [&application](const char *message) {
        if (application) // without the application object no box can be shown
            sulmarix::ShowErrorBox(nullptr, message);
    };
    try {
        application.emplace(argc, argv);
        sulmarix::InstallTranslations(*application);
        sulmarix::TForm1 Form1;
        Form1.show();
        QApplication::exec();
    } catch (const std::exception &error) {
        showError(error.what());
    } catch (...) {
        showError("");
    }
    return 0;
}
