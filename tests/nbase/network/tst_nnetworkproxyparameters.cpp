#include "support/nchildprocess.h"
#include "support/nprivatenamespace.h"
#include "support/nsystemcalls.h"
#include "support/ntemporarydirectory.h"
#include "support/nthreads.h"

#include <nbase/config/nucicursor.h>
#include <nbase/network/nnetworkproxyparameters.h>

#include <nwebapi/nwajson.h>

#include <QtCore/QFile>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkProxyQuery>
#include <QtTest/QtTest>

#include <atomic>
#include <errno.h>
#include <unistd.h>

namespace {

typedef NNetworkProxyParameters::Parameters Parameters;

const char completeFile[] = "\nconfig general 'general'\n"
                            "\toption enabled '1'\n"
                            "\tlist exception '10.0.0.0/8'\n"
                            "\tlist exception 'local'\n"
                            "\toption proxyDns '1'\n"
                            "\nconfig proxy 'http'\n"
                            "\toption host 'web.example'\n"
                            "\toption port '3128'\n"
                            "\toption username 'user'\n"
                            "\toption password 'secret'\n"
                            "\nconfig proxy 'ssl'\n"
                            "\toption host 'tls.example'\n"
                            "\toption port '3129'\n"
                            "\nconfig proxy 'ftp'\n"
                            "\toption host '10.0.0.21'\n"
                            "\toption port '21'\n"
                            "\nconfig proxy 'socks5'\n"
                            "\toption host 'socks.example'\n"
                            "\toption port '1081'\n\n";

// What makes the changes of the store, and may fail.
const int StoreCalls = NSystemCalls::Open | NSystemCalls::Close | NSystemCalls::Read | NSystemCalls::Write |
                       NSystemCalls::Pread | NSystemCalls::Pwrite | NSystemCalls::Fsync | NSystemCalls::Fdatasync |
                       NSystemCalls::Rename | NSystemCalls::Unlink | NSystemCalls::Mmap | NSystemCalls::Flock;

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

QString textOf(const QByteArray& latin1)
{
    return QString::fromLatin1(latin1.constData(), latin1.size());
}

QString euroSign()
{
    return QString(QChar(0x20ac));
}

QStringList list(const char* commaSeparated)
{
    const QString items = text(commaSeparated);
    return items.isEmpty() ? QStringList() : items.split(QLatin1Char(','));
}

QUrl server(const char* host, int port, const QString& userName = QString(), const QString& password = QString())
{
    QUrl url;
    url.setScheme(text("http"));
    url.setHost(text(host));
    url.setPort(port);
    url.setUserName(userName);
    url.setPassword(password);
    return url;
}

QByteArray describe(const QUrl& url)
{
    if (url.isEmpty())
        return "none";
    return url.userName().toUtf8() + '|' + url.password().toUtf8() + '|' + url.host().toUtf8() + '|' +
           QByteArray::number(url.port());
}

QByteArray describe(const Parameters& parameters)
{
    return QByteArray(parameters.proxyEnabled ? "on " : "off ") + describe(parameters.httpProxyServerUrl) + ' ' +
           describe(parameters.sslProxyServerUrl) + ' ' + describe(parameters.ftpProxyServerUrl) + ' ' +
           describe(parameters.socks5ProxyServerUrl) + ' ' + parameters.exceptions.join(text(",")).toUtf8() +
           (parameters.proxyDnsEnabled ? " dns" : "");
}

QByteArray describe(const QList<QNetworkProxy>& proxies)
{
    if (proxies.size() != 1)
        return QByteArray::number(proxies.size()) + " proxies";
    const QNetworkProxy& proxy = proxies.first();
    if (proxy.type() == QNetworkProxy::NoProxy)
        return "direct";
    QByteArray result = "type " + QByteArray::number(int(proxy.type())) + ' ';
    if (proxy.type() == QNetworkProxy::HttpProxy)
        result = "http ";
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        result = "socks5 ";
    result += proxy.hostName().toUtf8() + ':' + QByteArray::number(proxy.port());
    if (!proxy.user().isEmpty() || !proxy.password().isEmpty())
        result += ' ' + proxy.user().toUtf8() + '/' + proxy.password().toUtf8();
    return result;
}

QByteArray describe(const NNetworkProxyChoice& choice)
{
    const char* const reasons[] = {"disabled", "exception", "own server", "HTTP server", "no server"};
    QByteArray result = describe(QList<QNetworkProxy>() << choice.proxy) + ": " + reasons[choice.reason];
    if (!choice.exception.isNull())
        result += ' ' + choice.exception.toUtf8();
    return result;
}

QNetworkProxyQuery query(const char* host, const char* protocol)
{
    return QNetworkProxyQuery(text(host), 80, text(protocol));
}

/** A complete set of settings that differs from those of completeFile in all values. */
Parameters otherParameters()
{
    Parameters parameters;
    parameters.httpProxyServerUrl = server("other.example", 8080, text("me"), text("p"));
    parameters.sslProxyServerUrl = server("10.1.1.1", 1);
    parameters.socks5ProxyServerUrl = server("s", 65535);
    parameters.exceptions = list("plant.lan,127.0.0.1");
    return parameters;
}

QVariant json(const char* document)
{
    bool ok = false;
    const QVariant value = NwaJson::parse(document, &ok);
    if (!ok)
        qFatal("not JSON: %s", document);
    return value;
}

/** Deletes the settings inside their signal. */
class Deleter : public QObject
{
    Q_OBJECT

public slots:
    void deleteSender() { delete sender(); }
};

} // namespace

class tst_NNetworkProxyParameters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void namesOfTheSections();
    void emptyConfigurationHasTheDefaults_data();
    void emptyConfigurationHasTheDefaults();
    void allOptionsAreRead();
    void missingOptionsOfAServerHaveDefaults();
    void otherSectionsAreIgnored();
    void hostsOfServersAreDecimal();

    void serverUrlIsChecked_data();
    void serverUrlIsChecked();
    void onlyTheHttpServerIsRequired();

    void eachSetterWritesItsOptions_data();
    void eachSetterWritesItsOptions();
    void changeIsAnnouncedAfterItIsMade();
    void settingsAreWrittenInOrder();
    void allSettingsAreWrittenAndReadBack();
    void importIsTheSameAsSettingAll();
    void generalSectionKeepsItsTypeAndItsOtherOptions();
    void onlyHostPortUserNameAndPasswordCount();
    void sameValuesWriteNothing();
    void defaultHttpServerIsTheSameValue();
    void invalidServersAreRefused_data();
    void invalidServersAreRefused();
    void emptyListOfExceptionsSurvivesARestart();
    void emptyExceptionsAreDropped();
    void credentialsAreLiteral_data();
    void credentialsAreLiteral();
    void credentialsOfAUrlAreDecoded();
    void textsThatCannotBeStoredAreAStorageFailure();
    void failedWriteKeepsTheStagedChangesOfOthers();
    void changeOfAMissingPackageFails();
    void settingsMayBeDeletedInTheirSignal();
    void stagedChangesAreCommittedWithAChange();

#ifdef NBASE_OWN_UCI /* libuci may lose changes when a system call fails */
    void failedSystemCallLeavesEverythingAsItWas_data();
    void failedSystemCallLeavesEverythingAsItWas();
    void refusedChangeIsNotCarriedAlong();
    void killedProgramLeavesWholeSettings();
#endif

    void proxyIsChosenByProtocol_data();
    void proxyIsChosenByProtocol();
    void withoutServersThereIsNoProxy();
    void proxyHasTheCredentials();
    void socks5ServerLooksUpNames();
    void exceptions_data();
    void exceptions();
    void choiceNamesTheDecidingRule_data();
    void choiceNamesTheDecidingRule();
    void choiceFollowsTheSettings();
    void choiceHasTheProxyOfTheFactory();
    void factoryOfTheApplicationFollowsTheSettings();
    void applicationProxyIsNone();
    void factoryOutlivesTheSettings();
    void laterSettingsReplaceTheFactory();
    void proxiesAreChosenOnThreadsWhileSettingsChange();

    void jsonOfTheDefaults();
    void jsonOfAllSettings();
    void jsonIsReadBack();
    void jsonServersAreOptionalButHttp();
    void wrongJsonIsRefused_data();
    void wrongJsonIsRefused();
    void serverOfJson();

private:
    NNetworkProxyParameters& settings()
    {
        return *m_settings;
    }
    QString path(const char* name) const
    {
        return m_directory->filePath(text(name));
    }
    QByteArray read(const char* name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray file() const
    {
        return read("config/proxy");
    }
    QByteArray staged() const
    {
        return read("save/proxy");
    }
    QByteArray chosen(const char* host, const char* protocol)
    {
        return describe(NNetworkProxyParameters::ProxyFactory(&settings()).queryProxy(query(host, protocol)));
    }
    void load();
    void load(const QByteArray& configuration);
    void prepare();

    QScopedPointer<NTemporaryDirectory> m_directory;
    QScopedPointer<NUciCursor> m_cursor;
    QScopedPointer<NNetworkProxyParameters> m_settings;
    bool m_isInvalid;
};

void tst_NNetworkProxyParameters::init()
{
    m_directory.reset(new NTemporaryDirectory);
    NPrivateNamespace::mountEmptyDirectory(m_directory->path());
    m_isInvalid = true;
    load(QByteArray());
}

void tst_NNetworkProxyParameters::cleanup()
{
    m_settings.reset();
    m_cursor.reset();
    NPrivateNamespace::unmount(m_directory->path());
    m_directory.reset();
}

/** The program starts again. */
void tst_NNetworkProxyParameters::load()
{
    m_settings.reset();
    m_cursor.reset(new NUciCursor(path("config"), path("save")));
    m_settings.reset(new NNetworkProxyParameters(m_cursor.data(), text("proxy"), nullptr));
}

void tst_NNetworkProxyParameters::load(const QByteArray& configuration)
{
    m_directory->writeFile(text("config/proxy"), configuration);
    QFile::remove(path("save/proxy"));
    load();
}

// ---- reading ----

void tst_NNetworkProxyParameters::namesOfTheSections()
{
    QCOMPARE(NNetworkProxyParameters::S_GENERAL_CONFIG_NAME, text("general"));
    QCOMPARE(NNetworkProxyParameters::S_HTTP_PROXY_CONFIG_NAME, text("http"));
    QCOMPARE(NNetworkProxyParameters::S_SSL_PROXY_CONFIG_NAME, text("ssl"));
    QCOMPARE(NNetworkProxyParameters::S_FTP_PROXY_CONFIG_NAME, text("ftp"));
    QCOMPARE(NNetworkProxyParameters::S_SOCKS5_PROXY_CONFIG_NAME, text("socks5"));
}

void tst_NNetworkProxyParameters::emptyConfigurationHasTheDefaults_data()
{
    QTest::addColumn<QByteArray>("configuration");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("empty section") << QByteArray("config general 'general'\n");
    QTest::newRow("values that are none") << QByteArray(
        "config general 'general'\n\toption enabled 'perhaps'\n\toption exception 'lan'\n\tlist proxyDns '1'\n");
    QTest::newRow("no package") << QByteArray("config '\n");
}

void tst_NNetworkProxyParameters::emptyConfigurationHasTheDefaults()
{
    QFETCH(QByteArray, configuration);
    load(configuration);
    QCOMPARE(settings().proxyEnabled(), false);
    QCOMPARE(settings().httpProxyServerUrl().host(), text("0.0.0.0"));
    QCOMPARE(settings().httpProxyServerUrl().port(), 1080);
    QVERIFY(settings().sslProxyServerUrl().isEmpty());
    QVERIFY(settings().ftpProxyServerUrl().isEmpty());
    QVERIFY(settings().socks5ProxyServerUrl().isEmpty());
    QCOMPARE(settings().exceptions(), list("127.0.0.1,localhost"));
    QCOMPARE(settings().proxyDnsEnabled(), false);
    QCOMPARE(
        describe(settings().parameters()), QByteArray("off ||0.0.0.0|1080 none none none 127.0.0.1,localhost"));
    QCOMPARE(file(), configuration);
}

void tst_NNetworkProxyParameters::allOptionsAreRead()
{
    load(completeFile);
    QCOMPARE(settings().proxyEnabled(), true);
    QCOMPARE(describe(settings().httpProxyServerUrl()), QByteArray("user|secret|web.example|3128"));
    QCOMPARE(describe(settings().sslProxyServerUrl()), QByteArray("||tls.example|3129"));
    QCOMPARE(describe(settings().ftpProxyServerUrl()), QByteArray("||10.0.0.21|21"));
    QCOMPARE(describe(settings().socks5ProxyServerUrl()), QByteArray("||socks.example|1081"));
    QCOMPARE(settings().exceptions(), list("10.0.0.0/8,local"));
    QCOMPARE(settings().proxyDnsEnabled(), true);
    QCOMPARE(file(), QByteArray(completeFile));
}

void tst_NNetworkProxyParameters::missingOptionsOfAServerHaveDefaults()
{
    load("config proxy 'http'\n\toption password 'x'\n"
         "config proxy 'ssl'\n\toption port '65536'\n"
         "config proxy 'ftp'\n\toption host 'ftp.example'\n"
         "config proxy 'socks5'\n\toption username 'u'\n\toption port '1'\n");
    QCOMPARE(
        describe(settings().parameters()),
        QByteArray("off |x|0.0.0.0|1080 ||0.0.0.0|1080 ||ftp.example|1080 u||0.0.0.0|1 127.0.0.1,localhost"));
}

void tst_NNetworkProxyParameters::otherSectionsAreIgnored()
{
    load("config server 'http'\n\toption host 'web.example'\n"
         "config proxy 'gopher'\n\toption host 'gopher.example'\n"
         "config proxy\n\toption host 'nameless.example'\n"
         "config proxy 'SSL'\n\toption host 'tls.example'\n");
    QCOMPARE(
        describe(settings().parameters()), QByteArray("off ||0.0.0.0|1080 none none none 127.0.0.1,localhost"));
}

void tst_NNetworkProxyParameters::hostsOfServersAreDecimal()
{
    load("config proxy 'http'\n\toption host '010.001.00.012'\n");
    QCOMPARE(settings().httpProxyServerUrl().host(), text("10.1.0.12"));
    QUrl url;
    QVERIFY(NNetworkProxyParameters::extractProxyServerUrlFromVariantMap(
        json("{\"host\":\"192.168.010.009\",\"port\":1}").toMap(), url));
    QCOMPARE(url.host(), text("192.168.10.9"));
}

// ---- checking ----

void tst_NNetworkProxyParameters::serverUrlIsChecked_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("isGood");
    QTest::newRow("host name") << server("web.example", 3128) << true;
    QTest::newRow("address") << server("192.168.1.1", 3128) << true;
    QTest::newRow("smallest port") << server("web.example", 1) << true;
    QTest::newRow("largest port") << server("web.example", 65535) << true;
    QTest::newRow("port 0") << server("web.example", 0) << false;
    QTest::newRow("no port") << server("web.example", -1) << false;
    QTest::newRow("no host") << server("", 3128) << false;
    QTest::newRow("IPv6 address") << server("::1", 3128) << false;
    QTest::newRow("underscore") << server("web_server", 3128) << false;
    QTest::newRow("empty") << QUrl() << false;
    QTest::newRow("credentials") << server("web.example", 3128, text("u"), text("p")) << true;
}

void tst_NNetworkProxyParameters::serverUrlIsChecked()
{
    QFETCH(QUrl, url);
    QFETCH(bool, isGood);
    QCOMPARE(NNetworkProxyParameters::checkProxyServerUrl(url), isGood);
    const QUrl good = server("web.example", 3128);
    const QUrl none;
    QCOMPARE(NNetworkProxyParameters::checkParameters(url, none, none, none), isGood);
    QCOMPARE(NNetworkProxyParameters::checkParameters(good, url, none, none), isGood || url.isEmpty());
    QCOMPARE(NNetworkProxyParameters::checkParameters(good, none, url, none), isGood || url.isEmpty());
    QCOMPARE(NNetworkProxyParameters::checkParameters(good, none, none, url), isGood || url.isEmpty());
}

void tst_NNetworkProxyParameters::onlyTheHttpServerIsRequired()
{
    const QUrl good = server("web.example", 3128);
    QVERIFY(NNetworkProxyParameters::checkParameters(good, QUrl(), QUrl(), QUrl()));
    QVERIFY(!NNetworkProxyParameters::checkParameters(QUrl(), good, good, good));
}

// ---- changing ----

void tst_NNetworkProxyParameters::eachSetterWritesItsOptions_data()
{
    QTest::addColumn<QByteArray>("setter");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray none;
    QTest::newRow("enabled") << QByteArray("enabled") << none
                             << QByteArray("\nconfig general 'general'\n\toption enabled '1'\n\n");
    QTest::newRow("disabled") << QByteArray("disabled")
                              << QByteArray("\nconfig general 'general'\n\toption enabled 'yes'\n\n")
                              << QByteArray("\nconfig general 'general'\n\toption enabled '0'\n\n");
    QTest::newRow("http") << QByteArray("http") << none
                          << QByteArray("\nconfig proxy 'http'\n\toption host 'h.example'\n\toption port '81'\n"
                                        "\toption username 'u'\n\toption password 'p'\n\n");
    QTest::newRow("ssl") << QByteArray("ssl") << none
                         << QByteArray("\nconfig proxy 'ssl'\n\toption host 'h.example'\n\toption port '82'\n\n");
    QTest::newRow("ftp") << QByteArray("ftp") << none
                         << QByteArray("\nconfig proxy 'ftp'\n\toption host 'h.example'\n\toption port '83'\n\n");
    QTest::newRow("socks5") << QByteArray("socks5") << none
                            << QByteArray(
                                   "\nconfig proxy 'socks5'\n\toption host 'h.example'\n\toption port '84'\n"
                                   "\toption password 'p'\n\n");
    QTest::newRow("no ssl")
        << QByteArray("no ssl")
        << QByteArray("\nconfig proxy 'ssl'\n\toption host 'a'\n\nconfig proxy 'ftp'\n\toption host 'b'\n\n")
        << QByteArray("\nconfig proxy 'ftp'\n\toption host 'b'\n\n");
    QTest::newRow("no ftp") << QByteArray("no ftp") << QByteArray("\nconfig proxy 'ftp'\n\toption host 'b'\n\n")
                            << QByteArray("\n");
    QTest::newRow("no socks5") << QByteArray("no socks5")
                               << QByteArray("\nconfig proxy 'socks5'\n\toption host 'b'\n\n") << QByteArray("\n");
    QTest::newRow("server is replaced")
        << QByteArray("ssl")
        << QByteArray("\nconfig proxy 'ssl'\n\toption host 'a'\n\toption username 'u'\n\toption password 'p'\n"
                      "\toption note 'n'\n\nconfig proxy 'ftp'\n\toption host 'b'\n\n")
        << QByteArray("\nconfig proxy 'ftp'\n\toption host 'b'\n\n"
                      "config proxy 'ssl'\n\toption host 'h.example'\n\toption port '82'\n\n");
    QTest::newRow("section of another type is replaced")
        << QByteArray("ssl") << QByteArray("\nconfig server 'ssl'\n\toption host 'a'\n\n")
        << QByteArray("\nconfig proxy 'ssl'\n\toption host 'h.example'\n\toption port '82'\n\n");
    QTest::newRow("exceptions") << QByteArray("exceptions") << none
                                << QByteArray("\nconfig general 'general'\n\tlist exception 'lan'\n"
                                              "\tlist exception '10.0.0.0/8'\n\n");
    QTest::newRow("exceptions are replaced")
        << QByteArray("exceptions")
        << QByteArray("\nconfig general 'general'\n\tlist exception 'a'\n\tlist exception 'b'\n\n")
        << QByteArray("\nconfig general 'general'\n\tlist exception 'lan'\n\tlist exception '10.0.0.0/8'\n\n");
    QTest::newRow("dns") << QByteArray("dns") << none
                         << QByteArray("\nconfig general 'general'\n\toption proxyDns '1'\n\n");
    QTest::newRow("no dns") << QByteArray("no dns")
                            << QByteArray("\nconfig general 'general'\n\toption proxyDns '1'\n\n")
                            << QByteArray("\nconfig general 'general'\n\toption proxyDns '0'\n\n");
}

namespace {

bool callSetter(NNetworkProxyParameters& settings, const QByteArray& setter, bool& isInvalid)
{
    isInvalid = false;
    if (setter == "enabled" || setter == "disabled")
        return settings.setProxyEnabled(setter == "enabled");
    if (setter == "dns" || setter == "no dns")
        return settings.setProxyDnsEnabled(setter == "dns");
    if (setter == "exceptions")
        return settings.setExceptions(list("lan,10.0.0.0/8"));
    isInvalid = true;
    if (setter == "http")
        return settings.setHttpProxyServerUrl(server("h.example", 81, text("u"), text("p")), isInvalid);
    if (setter == "ssl" || setter == "no ssl")
        return settings.setSslProxyServerUrl(setter == "ssl" ? server("h.example", 82) : QUrl(), isInvalid);
    if (setter == "ftp" || setter == "no ftp")
        return settings.setFtpProxyServerUrl(setter == "ftp" ? server("h.example", 83) : QUrl(), isInvalid);
    if (setter == "socks5" || setter == "no socks5")
        return settings.setSocks5ProxyServerUrl(
            setter == "socks5" ? server("h.example", 84, QString(), text("p")) : QUrl(), isInvalid);
    if (setter == "all")
        return settings.importParameters(otherParameters(), isInvalid);
    qFatal("no such setter");
    return false;
}

} // namespace

void tst_NNetworkProxyParameters::eachSetterWritesItsOptions()
{
    QFETCH(QByteArray, setter);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    load(before);
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(callSetter(settings(), setter, m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(file(), after);
    QCOMPARE(staged(), QByteArray());
    QCOMPARE(changes.count(), 1);

    QVERIFY(callSetter(settings(), setter, m_isInvalid));
    QCOMPARE(changes.count(), 1);
    const QByteArray inMemory = describe(settings().parameters());
    load();
    QCOMPARE(describe(settings().parameters()), inMemory);
}

namespace {

/** Notes the settings and the file at the time of the signal. */
class Observer : public QObject
{
    Q_OBJECT

public:
    Observer(const NNetworkProxyParameters* settings, const QString& path)
        : m_settings(settings)
        , m_path(path)
    {
        connect(settings, SIGNAL(networkProxyParametersChanged()), this, SLOT(note()));
    }

    QByteArray seen;
    QByteArray seenFile;

private slots:
    void note()
    {
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        seenFile = file.readAll();
        seen = describe(m_settings->parameters()) + ' ' +
               describe(NNetworkProxyParameters::ProxyFactory(m_settings).queryProxy(query("x.example", "http")));
    }

private:
    const NNetworkProxyParameters* const m_settings;
    const QString m_path;
};

} // namespace

void tst_NNetworkProxyParameters::changeIsAnnouncedAfterItIsMade()
{
    const Observer observer(m_settings.data(), path("config/proxy"));
    QVERIFY(settings().setProxyEnabled(true));
    QCOMPARE(observer.seen, QByteArray("on ||0.0.0.0|1080 none none none 127.0.0.1,localhost http 0.0.0.0:1080"));
    QCOMPARE(observer.seenFile, QByteArray("\nconfig general 'general'\n\toption enabled '1'\n\n"));
}

void tst_NNetworkProxyParameters::settingsAreWrittenInOrder()
{
    load("config general 'general'\n\toption enabled '1'\nconfig proxy 'http'\nconfig proxy 'ftp'\n");
    QByteArray changes;
    const NSystemCalls::Notice notice(
        NSystemCalls::Rename, [this, &changes](const NSystemCalls::Invocation&) { changes = staged(); });
    QVERIFY(settings().importParameters(otherParameters()));
    QList<QByteArray> places;
    const QList<QByteArray> lines = changes.split('\n');
    for (const QByteArray& line : lines) {
        const QByteArray place = line.left(line.indexOf('='));
        if (line.startsWith("proxy.") || line.startsWith("-proxy.") || line.startsWith("|proxy."))
            places << (line.startsWith("proxy.") || line.startsWith('|') ? place : line);
    }
    QList<QByteArray> expected;
    expected << "proxy.general.enabled"
             << "-proxy.http"
             << "proxy.http"
             << "proxy.http.host"
             << "proxy.http.port"
             << "proxy.http.username"
             << "proxy.http.password"
             << "proxy.ssl"
             << "proxy.ssl.host"
             << "proxy.ssl.port"
             << "-proxy.ftp"
             << "proxy.socks5"
             << "proxy.socks5.host"
             << "proxy.socks5.port"
             << "|proxy.general.exception"
             << "|proxy.general.exception"
             << "proxy.general.proxyDns";
    QCOMPARE(places, expected);
}

void tst_NNetworkProxyParameters::allSettingsAreWrittenAndReadBack()
{
    const Parameters other = otherParameters();
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(settings().setNetworkProxy(
        true, other.httpProxyServerUrl, other.sslProxyServerUrl, server("f", 21), other.socks5ProxyServerUrl,
        other.exceptions, true, m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(
        file(), QByteArray("\nconfig general 'general'\n"
                           "\toption enabled '1'\n"
                           "\tlist exception 'plant.lan'\n"
                           "\tlist exception '127.0.0.1'\n"
                           "\toption proxyDns '1'\n"
                           "\nconfig proxy 'http'\n"
                           "\toption host 'other.example'\n"
                           "\toption port '8080'\n"
                           "\toption username 'me'\n"
                           "\toption password 'p'\n"
                           "\nconfig proxy 'ssl'\n"
                           "\toption host '10.1.1.1'\n"
                           "\toption port '1'\n"
                           "\nconfig proxy 'ftp'\n"
                           "\toption host 'f'\n"
                           "\toption port '21'\n"
                           "\nconfig proxy 'socks5'\n"
                           "\toption host 's'\n"
                           "\toption port '65535'\n\n"));
    load();
    QCOMPARE(
        describe(settings().parameters()),
        QByteArray("on me|p|other.example|8080 ||10.1.1.1|1 ||f|21 ||s|65535 plant.lan,127.0.0.1 dns"));
}

void tst_NNetworkProxyParameters::importIsTheSameAsSettingAll()
{
    load(completeFile);
    QVERIFY(settings().importParameters(otherParameters()));
    QCOMPARE(describe(settings().parameters()), describe(otherParameters()));
    const QByteArray imported = file();
    load(completeFile);
    const Parameters other = otherParameters();
    QVERIFY(settings().setNetworkProxy(
        other.proxyEnabled, other.httpProxyServerUrl, other.sslProxyServerUrl, other.ftpProxyServerUrl,
        other.socks5ProxyServerUrl, other.exceptions, other.proxyDnsEnabled, m_isInvalid));
    QCOMPARE(file(), imported);
    Parameters invalid = other;
    invalid.httpProxyServerUrl = QUrl();
    QVERIFY(!settings().importParameters(invalid));
    QCOMPARE(file(), imported);
}

void tst_NNetworkProxyParameters::generalSectionKeepsItsTypeAndItsOtherOptions()
{
    load("\nconfig settings 'general'\n\toption note 'kept'\n\toption enabled '0'\n\n");
    QVERIFY(settings().setProxyEnabled(true));
    QVERIFY(settings().setProxyDnsEnabled(true));
    QVERIFY(settings().setExceptions(list("lan")));
    QCOMPARE(
        file(), QByteArray("\nconfig settings 'general'\n\toption note 'kept'\n\toption enabled '1'\n"
                           "\toption proxyDns '1'\n\tlist exception 'lan'\n\n"));
}

void tst_NNetworkProxyParameters::onlyHostPortUserNameAndPasswordCount()
{
    load(completeFile);
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(settings().setHttpProxyServerUrl(
        QUrl(text("https://user:secret@web.example:3128/path?query#fragment")), m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(file(), QByteArray(completeFile));
    QVERIFY(settings().setSslProxyServerUrl(QUrl(text("ftp://TLS.example:1/path")), m_isInvalid));
    const QUrl url = settings().sslProxyServerUrl();
    QCOMPARE(describe(url), QByteArray("||tls.example|1"));
    QVERIFY(url.scheme().isEmpty());
    QVERIFY(url.path().isEmpty());
}

void tst_NNetworkProxyParameters::sameValuesWriteNothing()
{
    load(completeFile);
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    const Parameters same = settings().parameters();
    const NSystemCalls::Fault fault(StoreCalls, EIO);
    QVERIFY(settings().setProxyEnabled(true));
    QVERIFY(settings().setHttpProxyServerUrl(same.httpProxyServerUrl, m_isInvalid) && !m_isInvalid);
    m_isInvalid = true;
    QVERIFY(settings().setSslProxyServerUrl(same.sslProxyServerUrl, m_isInvalid) && !m_isInvalid);
    m_isInvalid = true;
    QVERIFY(settings().setFtpProxyServerUrl(same.ftpProxyServerUrl, m_isInvalid) && !m_isInvalid);
    m_isInvalid = true;
    QVERIFY(settings().setSocks5ProxyServerUrl(same.socks5ProxyServerUrl, m_isInvalid) && !m_isInvalid);
    QVERIFY(settings().setExceptions(same.exceptions));
    QVERIFY(settings().setProxyDnsEnabled(true));
    QVERIFY(settings().importParameters(same));
    QCOMPARE(fault.count(), 0);
    QCOMPARE(changes.count(), 0);
}

void tst_NNetworkProxyParameters::defaultHttpServerIsTheSameValue()
{
    QVERIFY(settings().setHttpProxyServerUrl(settings().httpProxyServerUrl(), m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(file(), QByteArray());
}

void tst_NNetworkProxyParameters::invalidServersAreRefused_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("port 0") << server("web.example", 0);
    QTest::newRow("no port") << server("web.example", -1);
    QTest::newRow("no host") << server("", 1);
    QTest::newRow("bad host") << server("web_server", 1);
    QTest::newRow("empty") << QUrl();
}

void tst_NNetworkProxyParameters::invalidServersAreRefused()
{
    QFETCH(QUrl, url);
    load(completeFile);
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    const QByteArray before = describe(settings().parameters());

    m_isInvalid = false;
    QVERIFY(!settings().setHttpProxyServerUrl(url, m_isInvalid) && m_isInvalid);
    for (int changed = url.isEmpty() ? 4 : 0; changed < 5; ++changed) {
        Parameters all = otherParameters();
        QUrl* const servers[] = {
            &all.httpProxyServerUrl, &all.sslProxyServerUrl, &all.ftpProxyServerUrl, &all.socks5ProxyServerUrl,
            &all.httpProxyServerUrl};
        *servers[changed] = url;
        m_isInvalid = false;
        QVERIFY(!settings().importParameters(all, m_isInvalid) && m_isInvalid);
    }
    if (!url.isEmpty()) {
        m_isInvalid = false;
        QVERIFY(!settings().setSslProxyServerUrl(url, m_isInvalid) && m_isInvalid);
        m_isInvalid = false;
        QVERIFY(!settings().setFtpProxyServerUrl(url, m_isInvalid) && m_isInvalid);
        m_isInvalid = false;
        QVERIFY(!settings().setSocks5ProxyServerUrl(url, m_isInvalid) && m_isInvalid);
    }
    QCOMPARE(describe(settings().parameters()), before);
    QCOMPARE(file(), QByteArray(completeFile));
    QCOMPARE(changes.count(), 0);
}

void tst_NNetworkProxyParameters::emptyListOfExceptionsSurvivesARestart()
{
    QVERIFY(settings().setExceptions(QStringList()));
    QCOMPARE(file(), QByteArray("\nconfig general 'general'\n\tlist exception ''\n\n"));
    load();
    QCOMPARE(settings().exceptions(), QStringList());
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(settings().setExceptions(QStringList()));
    QCOMPARE(changes.count(), 0);
    QVERIFY(settings().setExceptions(list("lan")));
    QCOMPARE(file(), QByteArray("\nconfig general 'general'\n\tlist exception 'lan'\n\n"));
}

void tst_NNetworkProxyParameters::emptyExceptionsAreDropped()
{
    load("config general 'general'\n\toption enabled '1'\n\tlist exception ''\n\tlist exception 'lan'\n");
    QCOMPARE(settings().exceptions(), list("lan"));
    QCOMPARE(chosen("web.example", "http"), QByteArray("http 0.0.0.0:1080"));
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(settings().setExceptions(list(",lan,")));
    QCOMPARE(changes.count(), 0);
    QVERIFY(settings().setExceptions(list("a,,b")));
    QCOMPARE(settings().exceptions(), list("a,b"));
    QVERIFY(settings().setExceptions(list(",")));
    QCOMPARE(settings().exceptions(), QStringList());
    QCOMPARE(chosen("web.example", "http"), QByteArray("http 0.0.0.0:1080"));
}

void tst_NNetworkProxyParameters::credentialsAreLiteral_data()
{
    QTest::addColumn<QByteArray>("credential");
    QTest::newRow("percent sign") << QByteArray("100%");
    QTest::newRow("percent encoding") << QByteArray("p%40ss%FF%00");
    QTest::newRow("quotes") << QByteArray("it's \"quoted\"'");
    QTest::newRow("at sign") << QByteArray("me@example");
    QTest::newRow("separators") << QByteArray("a:b/c?d#e[f]g&h=i+j;k,l\\m");
    QTest::newRow("blanks") << QByteArray(" a\tb ");
    QTest::newRow("line end") << QByteArray("a\nb");
    QTest::newRow("Latin-1") << QByteArray("\xe4\xf6\xfc\xdf\xff\xa0");
}

void tst_NNetworkProxyParameters::credentialsAreLiteral()
{
    QFETCH(QByteArray, credential);
    const QString literal = textOf(credential);
    QVERIFY(settings().setHttpProxyServerUrl(server("h", 1, literal, literal), m_isInvalid));
    QVERIFY(settings().setProxyEnabled(true));
    load();
    QCOMPARE(settings().httpProxyServerUrl().userName(), literal);
    QCOMPARE(settings().httpProxyServerUrl().password(), literal);
    QCOMPARE(m_cursor->optionAsString(text("proxy"), text("http"), text("password"), QString()), literal);

    const QList<QNetworkProxy> proxies =
        NNetworkProxyParameters::ProxyFactory(m_settings.data()).queryProxy(query("x.example", "http"));
    QCOMPARE(proxies.first().user(), literal);
    QCOMPARE(proxies.first().password(), literal);

    const QByteArray document = NwaJson::serialize(settings().networkProxyAsVariantMap(true));
    Parameters parsed;
    QVERIFY(NNetworkProxyParameters::extractParametersFromVariant(json(document.constData()), parsed));
    QCOMPARE(parsed.httpProxyServerUrl.userName(), literal);
    QCOMPARE(parsed.httpProxyServerUrl.password(), literal);
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(settings().importParameters(parsed));
    QCOMPARE(changes.count(), 0);
}

void tst_NNetworkProxyParameters::credentialsOfAUrlAreDecoded()
{
    QVERIFY(settings().setHttpProxyServerUrl(QUrl(text("http://me%40example:p%25@h:1")), m_isInvalid));
    QCOMPARE(describe(settings().httpProxyServerUrl()), QByteArray("me@example|p%|h|1"));
    QVERIFY(file().contains("\toption username 'me@example'\n\toption password 'p%'\n"));
}

void tst_NNetworkProxyParameters::textsThatCannotBeStoredAreAStorageFailure()
{
    load(completeFile);
    const QByteArray before = describe(settings().parameters());
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(!settings().setHttpProxyServerUrl(server("h", 1, euroSign(), text("p")), m_isInvalid));
    QVERIFY(!m_isInvalid);
    m_isInvalid = true;
    QVERIFY(!settings().setSslProxyServerUrl(server("h", 1, text("u"), euroSign()), m_isInvalid));
    QVERIFY(!m_isInvalid);
    m_isInvalid = true;
    QVERIFY(!settings().setFtpProxyServerUrl(server("h", 1, text("u"), text("a") + QChar(0)), m_isInvalid));
    QVERIFY(!m_isInvalid);
    QVERIFY(!settings().setExceptions(list("a,b") << euroSign()));
    QVERIFY(!settings().setExceptions(list("a,b") << text("a") + QChar(0)));
    Parameters all = otherParameters();
    all.exceptions << euroSign();
    m_isInvalid = true;
    QVERIFY(!settings().importParameters(all, m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(describe(settings().parameters()), before);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(staged(), QByteArray());
    QCOMPARE(file(), QByteArray(completeFile));

    QVERIFY(settings().setProxyEnabled(false));
    QCOMPARE(file(), QByteArray(completeFile).replace("enabled '1'", "enabled '0'"));
}

void tst_NNetworkProxyParameters::failedWriteKeepsTheStagedChangesOfOthers()
{
    load(completeFile);
    m_directory->writeFile(text("save/proxy"), "proxy.http.note='other'\n");
    QVERIFY(!settings().setExceptions(QStringList(euroSign())));
    QCOMPARE(staged(), QByteArray("proxy.http.note='other'\n"));
#ifdef NBASE_OWN_UCI
    const NSystemCalls::Fault fault(NSystemCalls::Calls(NSystemCalls::Fdatasync).times(1), ENOSPC);
    QVERIFY(!settings().setProxyEnabled(false));
    QCOMPARE(staged(), QByteArray("proxy.http.note='other'\n"));
#endif
    QCOMPARE(file(), QByteArray(completeFile));
}

void tst_NNetworkProxyParameters::changeOfAMissingPackageFails()
{
    QVERIFY(QFile::remove(path("config/proxy")));
    load();
    QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
    QVERIFY(!settings().setProxyEnabled(true));
    QVERIFY(!settings().setHttpProxyServerUrl(server("h", 1), m_isInvalid));
    QVERIFY(!m_isInvalid);
    QVERIFY(!settings().importParameters(otherParameters()));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(settings().proxyEnabled(), false);
    QVERIFY(!QFile::exists(path("config/proxy")));
}

void tst_NNetworkProxyParameters::settingsMayBeDeletedInTheirSignal()
{
    Deleter deleter;
    NNetworkProxyParameters* const mortal = new NNetworkProxyParameters(m_cursor.data(), text("proxy"), nullptr);
    connect(mortal, SIGNAL(networkProxyParametersChanged()), &deleter, SLOT(deleteSender()));
    const QSignalSpy deletions(mortal, SIGNAL(destroyed(QObject*)));
    QVERIFY(mortal->setProxyEnabled(true));
    QCOMPARE(deletions.count(), 1);
}

void tst_NNetworkProxyParameters::stagedChangesAreCommittedWithAChange()
{
    load(completeFile);
    m_directory->writeFile(text("save/proxy"), "proxy.http.note='other'\n");
    QVERIFY(settings().setProxyEnabled(false));
    QVERIFY(file().contains("\toption note 'other'\n"));
    QVERIFY(file().contains("\toption enabled '0'\n"));
    QCOMPARE(staged(), QByteArray());
}

// ---- failures of the system ----

#ifdef NBASE_OWN_UCI

void tst_NNetworkProxyParameters::failedSystemCallLeavesEverythingAsItWas_data()
{
    QTest::addColumn<QByteArray>("setter");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("isLoaded");
    const char* const setters[] = {"disabled", "http", "no ssl", "exceptions", "no dns", "all"};
    for (const char* setter : setters) {
        const QByteArray name(setter);
        QTest::newRow((name + ", EIO").constData()) << name << EIO << true;
        QTest::newRow((name + ", ENOSPC").constData()) << name << ENOSPC << true;
        QTest::newRow((name + ", package not loaded").constData()) << name << EIO << false;
    }
}

void tst_NNetworkProxyParameters::failedSystemCallLeavesEverythingAsItWas()
{
    QFETCH(QByteArray, setter);
    QFETCH(int, error);
    QFETCH(bool, isLoaded);
    load(completeFile);
    QVERIFY(callSetter(settings(), setter, m_isInvalid));
    const QByteArray changedFile = file();
    const QByteArray changed = describe(settings().parameters());

    int failures = 0;
    bool isReached = true;
    for (int skipped = 0; isReached; ++skipped) {
        load(QByteArray(completeFile).replace("config general", "config settings"));
        QSignalSpy changes(m_settings.data(), SIGNAL(networkProxyParametersChanged()));
        const QByteArray before = describe(settings().parameters());
        const QByteArray fileBefore = file();
        if (!isLoaded)
            m_cursor->unload(text("proxy"));
        bool isDone = false;
        {
            const NSystemCalls::Fault fault(NSystemCalls::Calls(StoreCalls).skip(skipped).times(1), error);
            isDone = callSetter(settings(), setter, m_isInvalid);
            isReached = fault.count() > 0;
        }
        const QByteArray failed = "call " + QByteArray::number(skipped);
        QVERIFY(!m_isInvalid);
        QCOMPARE(failed + describe(settings().parameters()), failed + (isDone ? changed : before));
        QCOMPARE(changes.count(), isDone ? 1 : 0);
        if (isDone) {
            QCOMPARE(
                failed + file(), failed + QByteArray(changedFile).replace("config general", "config settings"));
            continue;
        }
        ++failures;
        QCOMPARE(failed + file(), failed + fileBefore);
        QCOMPARE(failed + staged(), failed);

        QVERIFY(settings().setFtpProxyServerUrl(server("later", 9), m_isInvalid));
        load();
        Parameters expected = settings().parameters();
        QCOMPARE(describe(expected.ftpProxyServerUrl), QByteArray("||later|9"));
        expected.ftpProxyServerUrl = server("10.0.0.21", 21);
        QCOMPARE(failed + describe(expected), failed + before);
    }
    QVERIFY(failures > 0);
}

// From some call on, all fail, also those that would undo the change.
void tst_NNetworkProxyParameters::refusedChangeIsNotCarriedAlong()
{
    int failures = 0;
    bool isReached = true;
    for (int skipped = 0; isReached; ++skipped) {
        load(completeFile);
        const QByteArray before = describe(settings().parameters());
        bool isDone = false;
        {
            const NSystemCalls::Fault fault(NSystemCalls::Calls(StoreCalls).skip(skipped), EIO);
            isDone = callSetter(settings(), "all", m_isInvalid);
            isReached = fault.count() > 0;
        }
        if (isDone)
            continue;
        ++failures;
        QCOMPARE(describe(settings().parameters()), before);
        QCOMPARE(file(), QByteArray(completeFile));
        QVERIFY(settings().setProxyEnabled(false));
        QCOMPARE(file(), QByteArray(completeFile).replace("enabled '1'", "enabled '0'"));
        QCOMPARE(staged(), QByteArray());
    }
    QVERIFY(failures > 0);
}

// The program is killed before each system call in turn.
void tst_NNetworkProxyParameters::killedProgramLeavesWholeSettings()
{
    load(completeFile);
    const QByteArray before = describe(settings().parameters());
    const QByteArray after = describe(otherParameters());
    int oldCount = 0;
    int newCount = 0;
    bool isKilled = true;
    for (int skipped = 0; isKilled; ++skipped) {
        load(completeFile);
        const int status = NTest::runInChild([this, skipped]() {
            const NSystemCalls::Notice kill(
                NSystemCalls::Calls(StoreCalls).skip(skipped),
                [](const NSystemCalls::Invocation&) { ::_exit(1); });
            settings().importParameters(otherParameters());
            return 0;
        });
        QVERIFY(status == 0 || status == 1);
        isKilled = status == 1;
        load();
        const QByteArray found = describe(settings().parameters());
        QVERIFY2(found == before || found == after, found.constData());
        ++(found == before ? oldCount : newCount);
        QVERIFY(settings().setProxyEnabled(!settings().proxyEnabled()));
        load();
        QCOMPARE(describe(settings().parameters()).mid(3).trimmed(), found.mid(3).trimmed());
    }
    QVERIFY(oldCount > 0);
    QVERIFY(newCount > 1); // killed after the last write as well
}

#endif

// ---- choosing ----

void tst_NNetworkProxyParameters::proxyIsChosenByProtocol_data()
{
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<QByteArray>("chosenOfAll");
    QTest::addColumn<QByteArray>("chosenOfHttp");
    const QByteArray http("http web.example:3128 user/secret");
    const QByteArray socks("socks5 web.example:3128 user/secret");
    QTest::newRow("http") << QByteArray("http") << http << http;
    QTest::newRow("HTTP") << QByteArray("HTTP") << http << http;
    QTest::newRow("https") << QByteArray("https") << QByteArray("http tls.example:3129") << http;
    QTest::newRow("Https") << QByteArray("Https") << QByteArray("http tls.example:3129") << http;
    QTest::newRow("ftp") << QByteArray("ftp") << QByteArray("http 10.0.0.21:21") << http;
    QTest::newRow("ssh") << QByteArray("ssh") << QByteArray("socks5 socks.example:1081") << socks;
    QTest::newRow("socks5") << QByteArray("socks5") << QByteArray("socks5 socks.example:1081") << socks;
    QTest::newRow("none") << QByteArray() << QByteArray("socks5 socks.example:1081") << socks;
}

void tst_NNetworkProxyParameters::proxyIsChosenByProtocol()
{
    QFETCH(QByteArray, protocol);
    QFETCH(QByteArray, chosenOfAll);
    QFETCH(QByteArray, chosenOfHttp);
    load(completeFile);
    QCOMPARE(chosen("x.example", protocol.constData()), chosenOfAll);
    QVERIFY(settings().setSslProxyServerUrl(QUrl(), m_isInvalid));
    QVERIFY(settings().setFtpProxyServerUrl(QUrl(), m_isInvalid));
    QVERIFY(settings().setSocks5ProxyServerUrl(QUrl(), m_isInvalid));
    QCOMPARE(chosen("x.example", protocol.constData()), chosenOfHttp);
    QVERIFY(settings().setProxyEnabled(false));
    QCOMPARE(chosen("x.example", protocol.constData()), QByteArray("direct"));
}

void tst_NNetworkProxyParameters::withoutServersThereIsNoProxy()
{
    QCOMPARE(chosen("x.example", "http"), QByteArray("direct"));
    QVERIFY(settings().setProxyEnabled(true));
    QCOMPARE(chosen("x.example", "http"), QByteArray("http 0.0.0.0:1080"));
    QCOMPARE(chosen("x.example", "ssh"), QByteArray("socks5 0.0.0.0:1080"));
    QCOMPARE(chosen("127.0.0.1", "http"), QByteArray("direct"));
    QCOMPARE(chosen("localhost", "http"), QByteArray("direct"));
}

void tst_NNetworkProxyParameters::proxyHasTheCredentials()
{
    load(completeFile);
    QVERIFY(settings().setSocks5ProxyServerUrl(server("s", 1, text("su"), text("sp")), m_isInvalid));
    QCOMPARE(chosen("x.example", "http"), QByteArray("http web.example:3128 user/secret"));
    QCOMPARE(chosen("x.example", "ssh"), QByteArray("socks5 s:1 su/sp"));
}

void tst_NNetworkProxyParameters::socks5ServerLooksUpNames()
{
    load(completeFile);
    NNetworkProxyParameters::ProxyFactory factory(m_settings.data());
    const QNetworkProxy::Capabilities others =
        QNetworkProxy(QNetworkProxy::Socks5Proxy).capabilities() & ~int(QNetworkProxy::HostNameLookupCapability);
    QNetworkProxy proxy = factory.queryProxy(query("x.example", "ssh")).first();
    QVERIFY(proxy.capabilities() == (others | QNetworkProxy::HostNameLookupCapability));
    QVERIFY(settings().setProxyDnsEnabled(false));
    proxy = factory.queryProxy(query("x.example", "ssh")).first();
    QVERIFY(proxy.capabilities() == others);
    proxy = factory.queryProxy(query("x.example", "http")).first();
    QVERIFY(proxy.capabilities() == QNetworkProxy(QNetworkProxy::HttpProxy).capabilities());
}

void tst_NNetworkProxyParameters::exceptions_data()
{
    QTest::addColumn<QByteArray>("exceptions");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("isException");
    const struct
    {
        const char* exceptions;
        const char* host;
        bool isException;
    } rows[] = {
        {"", "10.1.1.1", false},
        {"", "printer", false},
        {"", "", false},
        {"192.168.0.0/16", "192.168.3.4", true},
        {"192.168.0.0/16", "10.1.1.1", false},
        {"192.168.0.0/16", "192.169.0.0", false},
        {"192.168.99.99/16", "192.168.3.4", true},
        {"192.168.0.0/255.255.0.0", "192.168.3.4", true},
        {"192.168.0.0/255.255.0.0", "192.169.3.4", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.1", "10.0.0.11", false},
        {"10.0.0.1/32", "10.0.0.1", true},
        {"10.0.0.1/32", "10.0.0.0", false},
        {"10.0.0.0/31", "10.0.0.1", true},
        {"10.0.0.0/31", "10.0.0.2", false},
        {"10.0.0.0/1", "127.255.255.255", true},
        {"10.0.0.0/1", "128.0.0.0", false},
        {"200.0.0.0/1", "255.255.255.255", true},
        {"1.2.3.4/0", "255.255.255.255", true},
        {"1.2.3.4/0", "printer", false},
        {"1.2.3.4/0.0.0.0", "9.9.9.9", true},
        {"10.0.0.1/255.255.255.255", "10.0.0.1", true},
        {"10.0.0.1/255.255.255.255", "10.0.0.0", false},
        // Masks with holes match nothing, not even their own address.
        {"10.0.0.0/255.0.255.0", "10.0.0.0", false},
        {"10.0.0.0/0.255.255.255", "10.0.0.0", false},
        {"10.0.0.0/255.255.255.253", "10.0.0.0", false},
        {"10.0.0.0/0.0.0.1", "10.0.0.0", false},
        // Numbers are decimal.
        {"010.001.000.010", "10.1.0.10", true},
        {"010.0.0.1", "8.0.0.1", false},
        {"010.0.0.0/08", "10.200.0.1", true},
        {"010.0.0.0/016", "10.0.200.1", true},
        {"010.0.0.0/016", "10.1.0.1", false},
        {"10.0.0.0/0255.0255.0.0", "10.0.200.1", true},
        {"10.0.0.0/0255.0255.0.0", "10.1.0.1", false},
        // What only resembles an address or a range is a name.
        {"10.0.0.0/33", "10.0.0.0", false},
        {"10.0.0.256", "10.0.0.256", true},
        {"0.256", "10.0.0.256", true},
        {"10.1/16", "10.1.0.0", false},
        {".1", "10.0.0.1", false},
        {"10.0.0.1", "www.10.0.0.1", false},
        // "local" stands for each host name without a dot.
        {"local", "printer", true},
        {"local", "printer.lan", false},
        {"local", "printer.local", false},
        {"local", "10.0.0.1", false},
        {"local", "", true},
        {"Local", "printer", false},
        {"Local", "printer.local", false},
        {"local,printer.lan", "printer.lan", true},
        {"a,b,local", "printer", true},
        // A name is the end of a host name.
        {"plant.lan", "cam.plant.lan", true},
        {"plant.lan", "badplant.lan", true},
        {"plant.lan", "plant.lan", true},
        {"plant.lan", "plant.lan.example", false},
        {"plant.lan", "lan", false},
        {".plant.lan", "badplant.lan", false},
        {".plant.lan", "plant.lan", false},
        {"Plant.lan", "cam.plant.lan", false},
        {"a,b,lan", "cam.plant.lan", true},
        {"localhost", "localhost", true},
        {"localhost", "mylocalhost", true},
        {"localhost", "localhost.example", false},
        {"10.0.0.1,lan", "cam.lan", true},
        {"lan,10.0.0.1", "10.0.0.1", true},
        {"1.1.1.1,10.0.0.0/8,2.2.2.2", "10.9.9.9", true},
    };
    for (const auto& row : rows) {
        const QByteArray name = QByteArray(row.exceptions) + " and " + row.host;
        QTest::newRow(name.constData()) << QByteArray(row.exceptions) << QByteArray(row.host) << row.isException;
    }
}

void tst_NNetworkProxyParameters::exceptions()
{
    QFETCH(QByteArray, exceptions);
    QFETCH(QByteArray, host);
    QFETCH(bool, isException);
    const QByteArray expected = isException ? "direct" : "http web.example:3128 user/secret";
    load(completeFile);
    QVERIFY(settings().setExceptions(list(exceptions.constData())));
    QCOMPARE(chosen(host.constData(), "http"), expected);
    load();
    QCOMPARE(chosen(host.constData(), "http"), expected);
}

void tst_NNetworkProxyParameters::choiceNamesTheDecidingRule_data()
{
    QTest::addColumn<QByteArray>("exceptions");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("rule");
    const struct
    {
        const char* exceptions;
        const char* host;
        const char* rule; ///< the deciding exception; empty for none
    } rows[] = {
        {"", "10.1.1.1", ""},
        {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"010.0.0.1", "10.0.0.1", "010.0.0.1"},
        {"1.1.1.1,192.168.0.0/16,2.2.2.2", "192.168.3.4", "192.168.0.0/16"},
        {"192.168.0.0/255.255.0.0", "192.168.3.4", "192.168.0.0/255.255.0.0"},
        {"192.168.0.0/16", "10.1.1.1", ""},
        // What covers nothing is not mistaken for its neighbours.
        {"10.0.0.0/255.0.255.0,10.0.0.0/8", "10.1.1.1", "10.0.0.0/8"},
        {"10.0.0.0/8,10.0.0.0/255.0.255.0,11.0.0.0/8", "11.1.1.1", "11.0.0.0/8"},
        {"lan,local,10.0.0.0/8,example", "10.1.1.1", "10.0.0.0/8"},
        {"lan,local,10.0.0.0/8,example", "printer", "local"},
        {"lan,local,10.0.0.0/8,example", "www.example", "example"},
        {"lan,local,10.0.0.0/8,example", "cam.plant.lan", "lan"},
        {"lan,local,10.0.0.0/8,example", "www.example.org", ""},
        // Of several exceptions the first one counts, but "local" comes before names.
        {"10.0.0.0/8,10.1.1.1", "10.1.1.1", "10.0.0.0/8"},
        {"10.1.1.1,10.0.0.0/8", "10.1.1.1", "10.1.1.1"},
        {"plant.lan,lan", "cam.plant.lan", "plant.lan"},
        {"lan,plant.lan", "cam.plant.lan", "lan"},
        {"localhost,local", "localhost", "local"},
        {"localhost", "localhost", "localhost"},
    };
    for (const auto& row : rows) {
        const QByteArray name = QByteArray(row.exceptions) + " and " + row.host;
        QTest::newRow(name.constData())
            << QByteArray(row.exceptions) << QByteArray(row.host) << QByteArray(row.rule);
    }
}

void tst_NNetworkProxyParameters::choiceNamesTheDecidingRule()
{
    QFETCH(QByteArray, exceptions);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, rule);
    load(completeFile);
    QVERIFY(settings().setExceptions(list(exceptions.constData())));
    QCOMPARE(
        describe(settings().chooseProxy(query(host.constData(), "https"))),
        rule.isEmpty() ? QByteArray("http tls.example:3129: own server") : "direct: exception " + rule);
}

void tst_NNetworkProxyParameters::choiceFollowsTheSettings()
{
    load(completeFile);
    QVERIFY(settings().setSslProxyServerUrl(QUrl(), m_isInvalid));
    const QByteArray httpServer("web.example:3128 user/secret");
    QCOMPARE(describe(settings().chooseProxy(query("x.example", "HTTP"))), "http " + httpServer + ": own server");
    QCOMPARE(
        describe(settings().chooseProxy(query("x.example", "https"))), "http " + httpServer + ": HTTP server");
    QCOMPARE(
        describe(settings().chooseProxy(query("x.example", "ftp"))), QByteArray("http 10.0.0.21:21: own server"));
    QCOMPARE(
        describe(settings().chooseProxy(query("x.example", ""))),
        QByteArray("socks5 socks.example:1081: own server"));
    QVERIFY(settings().setSocks5ProxyServerUrl(QUrl(), m_isInvalid));
    QCOMPARE(describe(settings().chooseProxy(query("x.example", ""))), "socks5 " + httpServer + ": HTTP server");

    // An exception does not decide when there is nothing to decide.
    QCOMPARE(
        describe(settings().chooseProxy(query("10.1.1.1", "http"))), QByteArray("direct: exception 10.0.0.0/8"));
    QVERIFY(settings().setProxyEnabled(false));
    QCOMPARE(describe(settings().chooseProxy(query("10.1.1.1", "http"))), QByteArray("direct: disabled"));
    QCOMPARE(describe(settings().chooseProxy(query("x.example", "http"))), QByteArray("direct: disabled"));
    QCOMPARE(describe(NNetworkProxyChoice()), QByteArray("direct: disabled"));
}

void tst_NNetworkProxyParameters::choiceHasTheProxyOfTheFactory()
{
    load(completeFile);
    NNetworkProxyParameters::ProxyFactory factory(m_settings.data());
    const char* const protocols[] = {"http", "https", "ftp", "ssh", ""};
    const char* const hosts[] = {"x.example", "10.1.1.1", "printer"};
    for (int step = 0; step < 3; ++step) {
        for (const char* protocol : protocols) {
            for (const char* host : hosts) {
                const QNetworkProxyQuery request = query(host, protocol);
                QVERIFY(
                    factory.queryProxy(request) == QList<QNetworkProxy>()
                                                       << settings().chooseProxy(request).proxy);
            }
        }
        if (step == 0)
            QVERIFY(settings().setProxyDnsEnabled(false));
        else
            QVERIFY(settings().setProxyEnabled(false));
    }
}

void tst_NNetworkProxyParameters::factoryOfTheApplicationFollowsTheSettings()
{
    load(completeFile);
    const QNetworkProxyQuery request(QUrl(text("https://user@x.example/path")));
    QCOMPARE(describe(QNetworkProxyFactory::proxyForQuery(request)), QByteArray("http tls.example:3129"));
    QVERIFY(settings().setSslProxyServerUrl(server("new", 5), m_isInvalid));
    QCOMPARE(describe(QNetworkProxyFactory::proxyForQuery(request)), QByteArray("http new:5"));
    QVERIFY(settings().setExceptions(list("example")));
    QCOMPARE(describe(QNetworkProxyFactory::proxyForQuery(request)), QByteArray("direct"));
}

// Else a socket would refuse to connect directly to an exception.
void tst_NNetworkProxyParameters::applicationProxyIsNone()
{
    load(completeFile);
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    QNetworkProxyQuery query;
    query.setPeerHostName(text("a.example"));
    QCOMPARE(describe(QNetworkProxyFactory::proxyForQuery(query)), QByteArray("socks5 socks.example:1081"));
}

void tst_NNetworkProxyParameters::factoryOutlivesTheSettings()
{
    load(completeFile);
    NNetworkProxyParameters::ProxyFactory factory(m_settings.data());
    QCOMPARE(describe(factory.queryProxy(query("x.example", "ftp"))), QByteArray("http 10.0.0.21:21"));
    m_settings.reset();
    QCOMPARE(describe(factory.queryProxy(query("x.example", "ftp"))), QByteArray("direct"));
    QCOMPARE(describe(QNetworkProxyFactory::proxyForQuery(query("x.example", "ftp"))), QByteArray("direct"));
}

void tst_NNetworkProxyParameters::laterSettingsReplaceTheFactory()
{
    load(completeFile);
    m_directory->writeFile(text("config/second"), QByteArray(completeFile).replace("10.0.0.21", "10.0.0.22"));
    const QScopedPointer<NNetworkProxyParameters> second(
        new NNetworkProxyParameters(m_cursor.data(), text("second"), nullptr));
    QCOMPARE(
        describe(QNetworkProxyFactory::proxyForQuery(query("x.example", "ftp"))), QByteArray("http 10.0.0.22:21"));
    m_settings.reset();
    QCOMPARE(
        describe(QNetworkProxyFactory::proxyForQuery(query("x.example", "ftp"))), QByteArray("http 10.0.0.22:21"));
}

void tst_NNetworkProxyParameters::proxiesAreChosenOnThreadsWhileSettingsChange()
{
    const int changeCount = 100;
    const int oddPort = 1;
    const int evenPort = 2;
    load(completeFile);
    std::atomic<bool> isDone(false);
    NNetworkProxyParameters::ProxyFactory factory(m_settings.data());
    // One thread changes the settings and deletes them. The texts of the proxies are not looked at: the thread
    // sanitizer does not see how Qt counts their references.
    QVERIFY(NTest::holdsInThreads(4, [this, &isDone, &factory](int index) {
        if (index == 0) {
            bool isGood = true;
            for (int change = 0; change < changeCount; ++change) {
                const bool isOdd = change % 2 != 0;
                Parameters parameters = otherParameters();
                parameters.proxyEnabled = true;
                parameters.exceptions = list(isOdd ? "odd.example" : "even.example");
                parameters.httpProxyServerUrl = server("h", isOdd ? oddPort : evenPort);
                isGood = isGood && settings().importParameters(parameters);
            }
            m_settings.reset();
            isDone = true;
            return isGood;
        }
        // Server and exceptions always belong to the same settings.
        while (!isDone) {
            const QNetworkProxyQuery request = query("odd.example", "http");
            const QList<QNetworkProxy> answer =
                index == 1 ? QNetworkProxyFactory::proxyForQuery(request) : factory.queryProxy(request);
            if (answer.size() != 1 || answer.first().port() == oddPort)
                return false;
        }
        return true;
    }));
    QCOMPARE(describe(factory.queryProxy(query("x.example", "http"))), QByteArray("direct"));
}

// ---- JSON ----

void tst_NNetworkProxyParameters::jsonOfTheDefaults()
{
    const QByteArray document("{\"enabled\":false,\"exceptions\":[\"127.0.0.1\",\"localhost\"],"
                              "\"http\":{\"host\":\"0.0.0.0\",\"port\":1080},\"proxyDns\":false}");
    QCOMPARE(NwaJson::serialize(settings().networkProxyAsVariantMap(true)), document);
    QCOMPARE(NwaJson::serialize(settings().networkProxyAsVariantMap(false)), document);
    Parameters parsed;
    QVERIFY(NNetworkProxyParameters::extractParametersFromVariant(json(document.constData()), parsed));
    QVERIFY(settings().importParameters(parsed, m_isInvalid));
    QVERIFY(!m_isInvalid);
    QCOMPARE(file(), QByteArray());
}

void tst_NNetworkProxyParameters::jsonOfAllSettings()
{
    load(completeFile);
    QVERIFY(settings().setSocks5ProxyServerUrl(server("s", 1, QString(), text("p")), m_isInvalid));
    QCOMPARE(
        NwaJson::serialize(settings().networkProxyAsVariantMap(false)),
        QByteArray("{\"enabled\":true,\"exceptions\":[\"10.0.0.0/8\",\"local\"],"
                   "\"ftp\":{\"host\":\"10.0.0.21\",\"port\":21},"
                   "\"http\":{\"host\":\"web.example\",\"port\":3128},\"proxyDns\":true,"
                   "\"socks5\":{\"host\":\"s\",\"port\":1},"
                   "\"ssl\":{\"host\":\"tls.example\",\"port\":3129}}"));
    QCOMPARE(
        NwaJson::serialize(settings().networkProxyAsVariantMap(true)),
        QByteArray("{\"enabled\":true,\"exceptions\":[\"10.0.0.0/8\",\"local\"],"
                   "\"ftp\":{\"host\":\"10.0.0.21\",\"port\":21},"
                   "\"http\":{\"host\":\"web.example\",\"password\":\"secret\",\"port\":3128,"
                   "\"username\":\"user\"},\"proxyDns\":true,"
                   "\"socks5\":{\"host\":\"s\",\"password\":\"p\",\"port\":1},"
                   "\"ssl\":{\"host\":\"tls.example\",\"port\":3129}}"));
    QCOMPARE(
        NwaJson::serialize(settings().serverAsVariantMap(server("h", 2, text("u"), QString()), true)),
        QByteArray("{\"host\":\"h\",\"port\":2,\"username\":\"u\"}"));
}

void tst_NNetworkProxyParameters::jsonIsReadBack()
{
    load(completeFile);
    Parameters parsed;
    QVERIFY(
        NNetworkProxyParameters::extractParametersFromVariant(settings().networkProxyAsVariantMap(true), parsed));
    QCOMPARE(describe(parsed), describe(settings().parameters()));
    const QByteArray document = NwaJson::serialize(settings().networkProxyAsVariantMap(true));
    QVERIFY(NNetworkProxyParameters::extractParametersFromVariant(json(document.constData()), parsed));
    QCOMPARE(describe(parsed), describe(settings().parameters()));
}

void tst_NNetworkProxyParameters::jsonServersAreOptionalButHttp()
{
    Parameters parsed = otherParameters();
    QVERIFY(NNetworkProxyParameters::extractParametersFromVariant(
        json("{\"enabled\":true,\"http\":{\"host\":\"h\",\"port\":65535,\"username\":\"\"},"
             "\"exceptions\":[],\"proxyDns\":true,\"more\":1}"),
        parsed));
    QCOMPARE(describe(parsed), QByteArray("on ||h|65535 none none none  dns"));
}

void tst_NNetworkProxyParameters::wrongJsonIsRefused_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("value"); // empty: the member is absent
    const char* const required[] = {"enabled", "http", "exceptions", "proxyDns"};
    for (const char* member : required)
        QTest::newRow((QByteArray("no ") + member).constData()) << QByteArray(member) << QByteArray();
    const char* const booleans[] = {"enabled", "proxyDns"};
    const char* const noBooleans[] = {"1", "\"true\"", "null", "[]", "{}"};
    for (const char* member : booleans) {
        for (const char* value : noBooleans)
            QTest::newRow((QByteArray(member) + ' ' + value).constData())
                << QByteArray(member) << QByteArray(value);
    }
    const char* const servers[] = {"http", "ssl", "ftp", "socks5"};
    const char* const noServers[] = {
        "null",
        "\"\"",
        "\"h:1\"",
        "1",
        "false",
        "[]",
        "{}",
        "{\"host\":\"h\"}",
        "{\"port\":1}",
        "{\"host\":1,\"port\":1}",
        "{\"host\":null,\"port\":1}",
        "{\"host\":\"h\",\"port\":\"1\"}",
        "{\"host\":\"h\",\"port\":1.5}",
        "{\"host\":\"h\",\"port\":-1}",
        "{\"host\":\"h\",\"port\":65536}",
        "{\"host\":\"h\",\"port\":true}",
        "{\"host\":\"h\",\"port\":1,\"username\":1}",
        "{\"host\":\"h\",\"port\":1,\"username\":null}",
        "{\"host\":\"h\",\"port\":1,\"password\":false}",
        "{\"host\":\"h\",\"port\":1,\"password\":[]}"};
    for (const char* member : servers) {
        for (const char* value : noServers)
            QTest::newRow((QByteArray(member) + ' ' + value).constData())
                << QByteArray(member) << QByteArray(value);
    }
    const char* const noLists[] = {"null", "\"lan\"", "{}", "1", "[1]", "[\"lan\",null]", "[[\"lan\"]]", "[true]"};
    for (const char* value : noLists)
        QTest::newRow((QByteArray("exceptions ") + value).constData())
            << QByteArray("exceptions") << QByteArray(value);
}

void tst_NNetworkProxyParameters::wrongJsonIsRefused()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, value);
    load(completeFile);
    QVariantMap document = settings().networkProxyAsVariantMap(true);
    Parameters parsed;
    QVERIFY(NNetworkProxyParameters::extractParametersFromVariant(document, parsed));
    document.remove(textOf(member));
    if (!value.isEmpty())
        document.insert(textOf(member), json(("[" + value + "]").constData()).toList().first());
    parsed = otherParameters();
    QVERIFY(!NNetworkProxyParameters::extractParametersFromVariant(document, parsed));
    QCOMPARE(describe(parsed), describe(otherParameters()));
    QVERIFY(!NNetworkProxyParameters::extractParametersFromVariant(QVariantList() << document, parsed));
    QVERIFY(!NNetworkProxyParameters::extractParametersFromVariant(QVariant(), parsed));
}

void tst_NNetworkProxyParameters::serverOfJson()
{
    QUrl url = server("before", 1);
    QVERIFY(!NNetworkProxyParameters::extractProxyServerUrlFromVariantMap(json("{\"port\":1}").toMap(), url));
    QCOMPARE(describe(url), QByteArray("||before|1"));
    // Whether host and port are good is checked later.
    QVERIFY(NNetworkProxyParameters::extractProxyServerUrlFromVariantMap(
        json("{\"host\":\"\",\"port\":0}").toMap(), url));
    QVERIFY(!url.isEmpty());
    QVERIFY(!NNetworkProxyParameters::checkProxyServerUrl(url));
    QVERIFY(NNetworkProxyParameters::extractProxyServerUrlFromVariantMap(
        json("{\"host\":\"a b\",\"port\":1,\"username\":\"u\"}").toMap(), url));
    QVERIFY(!NNetworkProxyParameters::checkProxyServerUrl(url));
    QVERIFY(NNetworkProxyParameters::extractProxyServerUrlFromVariantMap(
        json("{\"host\":\"h\",\"port\":3.0,\"username\":\"u\",\"password\":\"p\"}").toMap(), url));
    QCOMPARE(describe(url), QByteArray("u|p|h|3"));
}

// The directories are in memory: the store flushes its files thousands of times.
NTEST_MAIN_IN_NAMESPACE(QCoreApplication, tst_NNetworkProxyParameters, NPrivateNamespace::Mounts)
#include "tst_nnetworkproxyparameters.moc"
