#include "Language.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace language {

namespace {

// The translators in force; they belong to the application object and go
// with it.
struct TInstalled {
    TLanguage Language = lgEnglish;
    QPointer<QTranslator> Own;
    QPointer<QTranslator> Qt;
    QPointer<QCoreApplication> Application;
};

TInstalled& Installed() {
    static TInstalled installed;
    return installed;
}

void Remove(QPointer<QTranslator>& Translator) {
    if (Translator) {
        QCoreApplication::removeTranslator(Translator);
        delete Translator;
    }
    Translator = nullptr;
}

} // namespace

TLanguage LanguageOf(int32_t Setting) {
    return Setting == lgGerman ? lgGerman : lgEnglish;
}

QString GermanTranslationFile() {
    return QStringLiteral(":/i18n/vigilon_de.qm");
}

TLanguage CurrentLanguage() {
    TInstalled& installed = Installed();
    // A new application object starts without translators.
    if (installed.Application != QCoreApplication::instance())
        return lgEnglish;
    return installed.Language;
}

bool ApplyLanguage(int32_t Setting) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const TLanguage wanted = LanguageOf(Setting);
    TInstalled& installed = Installed();
    if (installed.Application != app) {
        installed = TInstalled{};
        installed.Application = app;
    }
    if (wanted == installed.Language)
        return false;

    Remove(installed.Own);
    Remove(installed.Qt);
    installed.Language = wanted;
    if (wanted == lgGerman) {
        // Qt's own texts first, so that Vigilon's own win where both know a text.
        auto* qt = new QTranslator(app);
        if (qt->load(QStringLiteral("qtbase_de"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(qt))
            installed.Qt = qt;
        else
            delete qt;
        auto* own = new QTranslator(app);
        if (own->load(GermanTranslationFile()) && QCoreApplication::installTranslator(own))
            installed.Own = own;
        else
            delete own;
    }
    // Installing or removing a translator tells the application, which posts
    // the change to every window; a switch to English that had nothing to
    // remove still tells them. They have their new texts when this returns.
    if (wanted == lgEnglish) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(app, &change);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    return true;
}

} // namespace language
