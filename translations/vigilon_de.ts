<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Exception</name>
    <message>
        <source>Integer overflow</source>
        <translation>Ganzzahlüberlauf</translation>
    </message>
    <message>
        <source>Range check error</source>
        <translation>Fehler bei der Bereichsprüfung</translation>
    </message>
    <message>
        <source>Invalid class typecast</source>
        <translation>Ungültige Typumwandlung</translation>
    </message>
    <message>
        <source>Unable to write to %1</source>
        <extracomment>%1 is the full path of the file.</extracomment>
        <translation>Schreiben in %1 nicht möglich</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>
(%1 times)</source>
        <extracomment>Under a message that came several times while its box was open.</extracomment>
        <translation>
(%1-mal)</translation>
    </message>
</context>
<context>
    <name>TCallCore</name>
    <message>
        <source>%1 %2 From: %3 to: %4</source>
        <extracomment>A line of the caller list file: date, time, the caller&apos;s name or number, the called MSN&apos;s name.</extracomment>
        <translation>%1 %2 Von: %3 an: %4</translation>
    </message>
    <message>
        <source>Incoming call for %1</source>
        <extracomment>Log line: an incoming call for the MSN (its name) %1.</extracomment>
        <translation>Eingehender Anruf für %1</translation>
    </message>
    <message>
        <source>  From %1</source>
        <extracomment>Log line under &quot;Incoming call for&quot;: the caller&apos;s name or number. Keep the two leading blanks.</extracomment>
        <translation>  Von %1</translation>
    </message>
    <message>
        <source>%1 Incoming call from: %2</source>
        <extracomment>First line of the incoming-call pop-up: the time, then the caller&apos;s name or number.</extracomment>
        <translation>%1 Eingehender Anruf von: %2</translation>
    </message>
    <message>
        <source>%1 To: %2</source>
        <extracomment>Second line of the pop-up: the time, then the called MSN&apos;s name.</extracomment>
        <translation>%1 An: %2</translation>
    </message>
    <message>
        <source>Calling %1</source>
        <extracomment>Log line: an outgoing call to the number (its name) %1.</extracomment>
        <translation>Ausgehender Anruf an %1</translation>
    </message>
    <message>
        <source>  Using %1</source>
        <extracomment>Log line under &quot;Calling&quot;: the MSN the call goes out on. Keep the two leading blanks.</extracomment>
        <translation>  Über %1</translation>
    </message>
    <message>
        <source>Connected</source>
        <extracomment>Log line: the call is connected.</extracomment>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <extracomment>Log line: the call has ended.</extracomment>
        <translation>Verbindung beendet</translation>
    </message>
    <message>
        <source>  Duration: %1</source>
        <extracomment>Log line under &quot;Disconnected&quot;: how long the call was connected. Keep the two leading blanks.</extracomment>
        <translation>  Dauer: %1</translation>
    </message>
    <message>
        <source>  Charge: %1</source>
        <extracomment>Log line under &quot;Disconnected&quot;: the call&apos;s charge (amount and currency). Keep the two leading blanks.</extracomment>
        <translation>  Gebühren: %1</translation>
    </message>
    <message>
        <source>  Cause: %1</source>
        <extracomment>Log line under &quot;Disconnected&quot;: the network&apos;s cause text (it stays English, as the network&apos;s protocol texts do). Keep the two leading blanks.</extracomment>
        <translation>  Ursache: %1</translation>
    </message>
    <message>
        <source>Connecting to %1</source>
        <extracomment>Status of a line: an outgoing call to the number (its name) %1 is being set up.</extracomment>
        <translation>Verbindungsaufbau zu %1</translation>
    </message>
    <message>
        <source>Incoming call</source>
        <extracomment>Status of a line: an incoming call is offered (the caller&apos;s number is withheld).</extracomment>
        <translation>Eingehender Anruf</translation>
    </message>
    <message>
        <source>Incoming call (%1)</source>
        <extracomment>Status of a line: an incoming call from %1 is offered.</extracomment>
        <translation>Eingehender Anruf (%1)</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <extracomment>Status of a line: an outgoing call to %1 is connected.</extracomment>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>Incoming connection</source>
        <extracomment>Status of a line: an incoming call is connected (the caller&apos;s number is withheld).</extracomment>
        <translation>Eingehende Verbindung</translation>
    </message>
    <message>
        <source>Incoming connection (%1)</source>
        <extracomment>Status of a line: an incoming call from %1 is connected.</extracomment>
        <translation>Eingehende Verbindung (%1)</translation>
    </message>
    <message>
        <source>Idle</source>
        <extracomment>Status of a line: no call on it.</extracomment>
        <translation>Frei</translation>
    </message>
    <message>
        <source>Link to the ISDN controller lost</source>
        <translation>Verbindung zum ISDN-Controller verloren</translation>
    </message>
    <message>
        <source>Link to the ISDN controller restored</source>
        <translation>Verbindung zum ISDN-Controller wiederhergestellt</translation>
    </message>
    <message>
        <source>End of call not seen: link lost</source>
        <translation>Ende des Anrufs nicht erkannt: Verbindung verloren</translation>
    </message>
    <message>
        <source>End of call not seen: too many calls open</source>
        <translation>Ende des Anrufs nicht erkannt: zu viele offene Anrufe</translation>
    </message>
    <message>
        <source>Link to the capture lost</source>
        <translation>Verbindung zum Mitschnitt verloren</translation>
    </message>
    <message>
        <source>Link to the router&apos;s call monitor lost</source>
        <translation>Verbindung zum Anrufmonitor des Routers verloren</translation>
    </message>
    <message>
        <source>Link to the capture restored</source>
        <translation>Verbindung zum Mitschnitt wiederhergestellt</translation>
    </message>
    <message>
        <source>Link to the router&apos;s call monitor restored</source>
        <translation>Verbindung zum Anrufmonitor des Routers wiederhergestellt</translation>
    </message>
    <message>
        <source>Link to the NCID server lost</source>
        <translation>Verbindung zum NCID-Server verloren</translation>
    </message>
    <message>
        <source>Link to the NCID server restored</source>
        <translation>Verbindung zum NCID-Server wiederhergestellt</translation>
    </message>
</context>
<context>
    <name>TCallDisplayForm</name>
    <message>
        <source>Vigilon Incoming call</source>
        <extracomment>Title of the incoming-call pop-up.</extracomment>
        <translation>Vigilon Eingehender Anruf</translation>
    </message>
    <message>
        <source>Incoming call</source>
        <extracomment>The pop-up&apos;s caption strip, after &quot;Vigilon&quot;.</extracomment>
        <translation>Eingehender Anruf</translation>
    </message>
</context>
<context>
    <name>TCallerListForm</name>
    <message>
        <source>Vigilon Caller list</source>
        <extracomment>Title of the caller list window.</extracomment>
        <translation>Vigilon Anruferliste</translation>
    </message>
    <message>
        <source>Caller list</source>
        <extracomment>The caller list&apos;s caption strip, after &quot;Vigilon&quot;.</extracomment>
        <translation>Anruferliste</translation>
    </message>
</context>
<context>
    <name>TCallerListModel</name>
    <message>
        <source>Date</source>
        <extracomment>Column of the caller list: the date of the call.</extracomment>
        <translation>Datum</translation>
    </message>
    <message>
        <source>Time</source>
        <extracomment>Column of the caller list: the time of the call.</extracomment>
        <translation>Uhrzeit</translation>
    </message>
    <message>
        <source>Number</source>
        <extracomment>Column of the caller list: the caller&apos;s number (or its name).</extracomment>
        <translation>Rufnummer</translation>
    </message>
    <message>
        <source>MSN</source>
        <extracomment>Column of the caller list: the called MSN (or its name).</extracomment>
        <translation>MSN</translation>
    </message>
</context>
<context>
    <name>TConfigForm</name>
    <message>
        <source>Charge</source>
        <extracomment>Page of the preferences: the price of a charge unit and the currency.</extracomment>
        <translation>Gebühren</translation>
    </message>
    <message>
        <source>Charge factor per unit (0, XX)</source>
        <extracomment>XX stands for the two digits after the decimal comma: 12 means 0,12 per unit.</extracomment>
        <translation>Preis pro Gebühreneinheit (0, XX)</translation>
    </message>
    <message>
        <source>Charge type (2, 23 XX)</source>
        <extracomment>The currency written after an amount; XX stands for it, as in &quot;2,23 DM&quot;.</extracomment>
        <translation>Währung (2, 23 XX)</translation>
    </message>
    <message>
        <source>Date / time</source>
        <translation>Datum / Uhrzeit</translation>
    </message>
    <message>
        <source>Set computer clock to the time received from the ISDN network</source>
        <translation>Uhr des Computers nach der Uhrzeit aus dem ISDN-Netz stellen</translation>
    </message>
    <message>
        <source>Current century (e.g. 1900)</source>
        <extracomment>Added to the two-digit year that the network sends.</extracomment>
        <translation>Aktuelles Jahrhundert (z. B. 1900)</translation>
    </message>
    <message>
        <source>File logging</source>
        <translation>Protokolldateien</translation>
    </message>
    <message>
        <source>Automatically save caller list</source>
        <translation>Anruferliste automatisch speichern</translation>
    </message>
    <message>
        <source>Automatically save general log </source>
        <translation>Allgemeines Protokoll automatisch speichern </translation>
    </message>
    <message>
        <source>Generate connection summary</source>
        <translation>Verbindungsübersicht erstellen</translation>
    </message>
    <message>
        <source>Misc</source>
        <extracomment>Page of the preferences: miscellaneous settings.</extracomment>
        <translation>Sonstiges</translation>
    </message>
    <message>
        <source>Indicate incoming calls by showing a pop-up screen</source>
        <translation>Eingehende Anrufe in einem Hinweisfenster anzeigen</translation>
    </message>
    <message>
        <source>Automatically close window after </source>
        <extracomment>Read as one sentence with the number field and &quot;seconds&quot; after it.</extracomment>
        <translation>Fenster automatisch schließen nach </translation>
    </message>
    <message>
        <source>seconds</source>
        <extracomment>After the number field of &quot;Automatically close window after&quot;.</extracomment>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>Automatically add unknown numbers to mapping list</source>
        <translation>Unbekannte Rufnummern automatisch in die Namensliste aufnehmen</translation>
    </message>
    <message>
        <source>Advanced logging (Show detailed log on screen)</source>
        <translation>Erweitertes Protokoll (ausführlich am Bildschirm)</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Number mapping</source>
        <extracomment>Page of the preferences: names for telephone numbers.</extracomment>
        <translation>Rufnummern-Namen</translation>
    </message>
    <message>
        <source>Map (Number)</source>
        <extracomment>Above the field of the number that gets a name.</extracomment>
        <translation>Zuordnen (Rufnummer)</translation>
    </message>
    <message>
        <source>MSN mapping</source>
        <extracomment>Page of the preferences: names for the MSNs (the subscriber numbers of this line).</extracomment>
        <translation>MSN-Namen</translation>
    </message>
    <message>
        <source>Map (MSN)</source>
        <extracomment>Above the field of the MSN that gets a name.</extracomment>
        <translation>Zuordnen (MSN)</translation>
    </message>
    <message>
        <source>Sounds</source>
        <translation>Klänge</translation>
    </message>
    <message>
        <source>Play file on incoming call</source>
        <translation>Datei abspielen bei eingehendem Anruf</translation>
    </message>
    <message>
        <source>Play file on established connection</source>
        <translation>Datei abspielen bei hergestellter Verbindung</translation>
    </message>
    <message>
        <source>Play file on charge cost during connection</source>
        <translation>Datei abspielen bei Gebühreneinheit während der Verbindung</translation>
    </message>
    <message>
        <source>to (Name or description)</source>
        <extracomment>Above the field of the name that a number or MSN gets.</extracomment>
        <translation>zu (Name oder Beschreibung)</translation>
    </message>
    <message>
        <source>Add</source>
        <extracomment>Button: add the number and its name to the table.</extracomment>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Modify</source>
        <extracomment>Button: change the name of the number in the table.</extracomment>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>Remove</source>
        <extracomment>Button: remove the selected entry from the table.</extracomment>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Vigilon Configuration tool</source>
        <extracomment>Title of the preferences dialog.</extracomment>
        <translation>Vigilon Einstellungen</translation>
    </message>
    <message>
        <source>Configuration tool</source>
        <extracomment>The preferences&apos; caption strip, after &quot;Vigilon&quot;.</extracomment>
        <translation>Einstellungen</translation>
    </message>
</context>
<context>
    <name>TDebugScreenForm</name>
    <message>
        <source>Vigilon Debug screen</source>
        <extracomment>Title of the window that shows every decoded message field by field.</extracomment>
        <translation>Vigilon Debug-Fenster</translation>
    </message>
    <message>
        <source>Debug screen</source>
        <translation>Debug-Fenster</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Save log</source>
        <translation>Protokoll &amp;speichern</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>THookRunner</name>
    <message>
        <source>The command &quot;%1&quot; cannot be started: %2</source>
        <translation>Der Befehl &quot;%1&quot; kann nicht gestartet werden: %2</translation>
    </message>
</context>
<context>
    <name>TJournal</name>
    <message>
        <source>1 missed call</source>
        <translation>1 entgangener Anruf</translation>
    </message>
    <message>
        <source>%1 missed calls</source>
        <translation>%1 entgangene Anrufe</translation>
    </message>
</context>
<context>
    <name>TJournalDesk</name>
    <message>
        <source>Call &amp;journal</source>
        <translation>Anruf&amp;journal</translation>
    </message>
</context>
<context>
    <name>TJournalForm</name>
    <message>
        <source>Show:</source>
        <translation>Anzeigen:</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Missed</source>
        <translation>Entgangen</translation>
    </message>
    <message>
        <source>Incoming</source>
        <translation>Eingehend</translation>
    </message>
    <message>
        <source>Outgoing</source>
        <translation>Ausgehend</translation>
    </message>
    <message>
        <source>Copy remote number</source>
        <translation>Rufnummer des Gesprächspartners kopieren</translation>
    </message>
    <message>
        <source>Copy own number</source>
        <translation>Eigene Rufnummer kopieren</translation>
    </message>
    <message>
        <source>Call journal</source>
        <translation>Anrufjournal</translation>
    </message>
</context>
<context>
    <name>TJournalModel</name>
    <message>
        <source>Start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Richtung</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>Leitung</translation>
    </message>
    <message>
        <source>Own number</source>
        <translation>Eigene Rufnummer</translation>
    </message>
    <message>
        <source>Own name</source>
        <translation>Eigener Name</translation>
    </message>
    <message>
        <source>Remote number</source>
        <translation>Rufnummer Gegenstelle</translation>
    </message>
    <message>
        <source>Remote name</source>
        <translation>Name Gegenstelle</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Connected seconds</source>
        <translation>Verbunden (Sekunden)</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>Gebühreneinheiten</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>Betrag</translation>
    </message>
    <message>
        <source>Currency</source>
        <translation>Währung</translation>
    </message>
    <message>
        <source>Cause</source>
        <translation>Ursache</translation>
    </message>
    <message>
        <source>Cause text</source>
        <translation>Ursachentext</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
</context>
<context>
    <name>TJournalPage</name>
    <message>
        <source>Show a desktop notification for missed calls</source>
        <translation>Bei entgangenen Anrufen eine Desktop-Benachrichtigung zeigen</translation>
    </message>
    <message>
        <source>Command to run on an incoming call:</source>
        <translation>Befehl bei einem eingehenden Anruf:</translation>
    </message>
    <message>
        <source>Command to run at the end of each call:</source>
        <translation>Befehl am Ende jedes Anrufs:</translation>
    </message>
    <message>
        <source>Started without a shell; the call&apos;s fields are in the environment (VIGILON_REMOTE_NUMBER, VIGILON_RESULT, ...).</source>
        <translation>Ohne Shell gestartet; die Angaben zum Anruf stehen in der Umgebung (VIGILON_REMOTE_NUMBER, VIGILON_RESULT, ...).</translation>
    </message>
    <message>
        <source>Journal</source>
        <translation>Journal</translation>
    </message>
</context>
<context>
    <name>TLogSaveDialog</name>
    <message>
        <source>Log files|*.log|Text files|*.txt|Any files|*.*</source>
        <translation>Protokolldateien|*.log|Textdateien|*.txt|Alle Dateien|*.*</translation>
    </message>
</context>
<context>
    <name>TMissedCallNotifier</name>
    <message>
        <source>Unknown caller</source>
        <translation>Unbekannter Anrufer</translation>
    </message>
    <message>
        <source>%1 at %2 for %3</source>
        <translation>%1 um %2 für %3</translation>
    </message>
    <message>
        <source>Missed call</source>
        <translation>Entgangener Anruf</translation>
    </message>
    <message>
        <source>Show journal</source>
        <translation>Journal anzeigen</translation>
    </message>
</context>
<context>
    <name>TMonitorEngine</name>
    <message>
        <source>The NCID server cannot listen on %1: %2</source>
        <translation>Der NCID-Server kann nicht auf %1 lauschen: %2</translation>
    </message>
</context>
<context>
    <name>TMqttPage</name>
    <message>
        <source>Broker (host name or address):</source>
        <translation>Broker (Hostname oder Adresse):</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>Benutzer:</translation>
    </message>
    <message>
        <source>Password file:</source>
        <translation>Passwortdatei:</translation>
    </message>
    <message>
        <source>CA certificates (TLS):</source>
        <translation>CA-Zertifikate (TLS):</translation>
    </message>
    <message>
        <source>Topic prefix:</source>
        <translation>Topic-Präfix:</translation>
    </message>
    <message>
        <source>Client id:</source>
        <translation>Client-ID:</translation>
    </message>
    <message>
        <source>empty: nothing is published</source>
        <translation>leer: es wird nichts veröffentlicht</translation>
    </message>
    <message>
        <source>a file that holds only the password</source>
        <translation>eine Datei, die nur das Passwort enthält</translation>
    </message>
    <message>
        <source>empty: without TLS</source>
        <translation>leer: ohne TLS</translation>
    </message>
    <message>
        <source>Home Assistant discovery</source>
        <translation>Home-Assistant-Discovery</translation>
    </message>
    <message>
        <source>Every call goes to the broker: the lines&apos; states, the events and, with discovery, a device for Home Assistant. The password is never written into the settings file; the password file holds it. With CA certificates the connection is TLS and the broker&apos;s certificate is checked.</source>
        <translation>Jeder Anruf geht an den Broker: die Zustände der Leitungen, die Ereignisse und, mit Discovery, ein Gerät für Home Assistant. Das Passwort wird nie in die Einstellungsdatei geschrieben; die Passwortdatei enthält es. Mit CA-Zertifikaten ist die Verbindung TLS, und das Zertifikat des Brokers wird geprüft.</translation>
    </message>
    <message>
        <source>MQTT</source>
        <translation>MQTT</translation>
    </message>
</context>
<context>
    <name>TMqttPublisher</name>
    <message>
        <source>The MQTT broker at %1 cannot be reached (%2)</source>
        <translation>Der MQTT-Broker unter %1 ist nicht erreichbar (%2)</translation>
    </message>
    <message>
        <source>The MQTT broker at %1 is reachable again</source>
        <translation>Der MQTT-Broker unter %1 ist wieder erreichbar</translation>
    </message>
    <message>
        <source>The MQTT password file %1 cannot be read (%2); the broker is asked without a password</source>
        <translation>Die MQTT-Passwortdatei %1 kann nicht gelesen werden (%2); der Broker wird ohne Passwort gefragt</translation>
    </message>
</context>
<context>
    <name>TNcidPage</name>
    <message>
        <source>Serve the calls to NCID clients at (address:port):</source>
        <translation>Anrufe an NCID-Clients liefern unter (Adresse:Port):</translation>
    </message>
    <message>
        <source>Empty: no NCID server. 127.0.0.1:3333 serves this computer only, 0.0.0.0:3333 the network; a port alone means this computer.</source>
        <translation>Leer: kein NCID-Server. 127.0.0.1:3333 bedient nur diesen Computer, 0.0.0.0:3333 das Netzwerk; ein Port allein bedeutet diesen Computer.</translation>
    </message>
    <message>
        <source>NCID</source>
        <translation>NCID</translation>
    </message>
</context>
<context>
    <name>TPhonebookPage</name>
    <message>
        <source>Country (ISO code):</source>
        <translation>Land (ISO-Code):</translation>
    </message>
    <message>
        <source>Area code:</source>
        <translation>Vorwahl:</translation>
    </message>
    <message>
        <source>vCard files or folders:</source>
        <translation>vCard-Dateien oder -Ordner:</translation>
    </message>
    <message>
        <source>CardDAV URL:</source>
        <translation>CardDAV-URL:</translation>
    </message>
    <message>
        <source>CardDAV user:</source>
        <translation>CardDAV-Benutzer:</translation>
    </message>
    <message>
        <source>CardDAV password file:</source>
        <translation>CardDAV-Passwortdatei:</translation>
    </message>
    <message>
        <source>e.g. 30</source>
        <translation>z. B. 30</translation>
    </message>
    <message>
        <source>separated by ;</source>
        <translation>getrennt durch ;</translation>
    </message>
    <message>
        <source>Names are looked up in the number names first (as received, then in any written form), then in the vCard files in their order, then on the CardDAV server. The password file holds only the password; it is never shown.</source>
        <translation>Namen werden zuerst in den Rufnummernnamen gesucht (wie empfangen, dann in jeder Schreibweise), dann in den vCard-Dateien in ihrer Reihenfolge, dann auf dem CardDAV-Server. Die Passwortdatei enthält nur das Passwort; es wird nie angezeigt.</translation>
    </message>
    <message>
        <source>Phone books</source>
        <translation>Telefonbücher</translation>
    </message>
</context>
<context>
    <name>TSaveDialog</name>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
    <message>
        <source>%1
Path does not exist.
Check the path and try again.</source>
        <translation>%1
Der Pfad existiert nicht.
Überprüfen Sie den Pfad, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>%1
This file is set to read-only.
Try again with a different file name.</source>
        <translation>%1
Diese Datei ist schreibgeschützt.
Versuchen Sie es mit einem anderen Dateinamen.</translation>
    </message>
    <message>
        <source>%1
This file does not exist.
Do you want to create it?</source>
        <translation>%1
Diese Datei existiert nicht.
Möchten Sie sie erstellen?</translation>
    </message>
</context>
<context>
    <name>TSourcePage</name>
    <message>
        <source>ISDN controller (CAPI D-channel trace)</source>
        <translation>ISDN-Controller (CAPI-D-Kanal-Trace)</translation>
    </message>
    <message>
        <source>D-channel capture (pcap)</source>
        <translation>D-Kanal-Mitschnitt (pcap)</translation>
    </message>
    <message>
        <source>Router&apos;s call monitor</source>
        <translation>Anrufmonitor des Routers</translation>
    </message>
    <message>
        <source>Calls from</source>
        <translation>Anrufe aus</translation>
    </message>
    <message>
        <source>named pipe or growing pcap file</source>
        <translation>Named Pipe oder wachsende pcap-Datei</translation>
    </message>
    <message>
        <source>Capture file</source>
        <translation>Mitschnittdatei</translation>
    </message>
    <message>
        <source>used instead of the file when set</source>
        <translation>wird statt der Datei verwendet, wenn gesetzt</translation>
    </message>
    <message>
        <source>Capture command</source>
        <translation>Mitschnittbefehl</translation>
    </message>
    <message>
        <source>Router (host)</source>
        <translation>Router (Host)</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>NCID server (host)</source>
        <translation>NCID-Server (Host)</translation>
    </message>
    <message>
        <source>NCID port</source>
        <translation>NCID-Port</translation>
    </message>
    <message>
        <source>NCID server (Network Caller ID)</source>
        <translation>NCID-Server (Network Caller ID)</translation>
    </message>
</context>
<context>
    <name>TTrayStatusLED</name>
    <message>
        <source>&amp;Restore</source>
        <extracomment>Tray menu: show the monitor window.</extracomment>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>&amp;Minimize</source>
        <extracomment>Tray menu: hide the monitor window; Vigilon goes on in the notification area.</extracomment>
        <translation>&amp;Minimieren</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <extracomment>Tray menu: end Vigilon.</extracomment>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>no connection to the ISDN controller</source>
        <translation>keine Verbindung zum ISDN-Controller</translation>
    </message>
</context>
<context>
    <name>TVigilonForm</name>
    <message>
        <source>Written by Morvane Software &lt;vigilon@morvane.example&gt;</source>
        <translation>Geschrieben von Morvane Software &lt;vigilon@morvane.example&gt;</translation>
    </message>
    <message>
        <source>Visit Morvane Software on the web:</source>
        <translation>Besuchen Sie Morvane Software im Web:</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Show &amp;caller list</source>
        <translation>&amp;Anruferliste anzeigen</translation>
    </message>
    <message>
        <source>&amp;Save log</source>
        <translation>Protokoll &amp;speichern</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Optionen</translation>
    </message>
    <message>
        <source>&amp;Preferences...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>&amp;Show debug screen</source>
        <translation>&amp;Debug-Fenster anzeigen</translation>
    </message>
    <message>
        <source>&amp;Reset charge</source>
        <translation>Gebühren &amp;zurücksetzen</translation>
    </message>
    <message>
        <source>Line %1</source>
        <extracomment>Caption of a line panel (one B channel of the ISDN line); %1 is 1 or 2.</extracomment>
        <translation>Leitung %1</translation>
    </message>
    <message>
        <source>Total charge cost</source>
        <extracomment>Caption of the total charge of all calls, below the log.</extracomment>
        <translation>Gesamtgebühren</translation>
    </message>
    <message>
        <source>Reset charge?</source>
        <extracomment>Asks before the total charge of all calls is set back to 0.</extracomment>
        <translation>Gebühren zurücksetzen?</translation>
    </message>
    <message>
        <source>Confirm</source>
        <extracomment>Caption of the box that asks before the total charge is reset.</extracomment>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>no connection to the capture</source>
        <translation>keine Verbindung zum Mitschnitt</translation>
    </message>
    <message>
        <source>no connection to the router&apos;s call monitor</source>
        <translation>keine Verbindung zum Anrufmonitor des Routers</translation>
    </message>
    <message>
        <source>no connection to the NCID server</source>
        <translation>keine Verbindung zum NCID-Server</translation>
    </message>
    <message>
        <source>no connection to the MQTT broker</source>
        <translation>keine Verbindung zum MQTT-Broker</translation>
    </message>
</context>
<context>
    <name>phonebook::TCardDavClient</name>
    <message>
        <source>the CardDAV URL %1 is not an http or https address</source>
        <translation>die CardDAV-URL %1 ist keine http- oder https-Adresse</translation>
    </message>
    <message>
        <source>cannot read the CardDAV password file %1: %2</source>
        <translation>die CardDAV-Passwortdatei %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>a password is not sent over plain http to %1; use https</source>
        <translation>ein Passwort wird nicht über unverschlüsseltes http an %1 gesendet; bitte https verwenden</translation>
    </message>
    <message>
        <source>CardDAV: synchronising with %1</source>
        <translation>CardDAV: Abgleich mit %1</translation>
    </message>
    <message>
        <source>too many redirections from %1</source>
        <translation>zu viele Weiterleitungen von %1</translation>
    </message>
    <message>
        <source>%1 redirects to %2, which is not https</source>
        <translation>%1 leitet an %2 weiter, das kein https ist</translation>
    </message>
    <message>
        <source>%1 refused user %2 (HTTP 401): check the user and the password file</source>
        <translation>%1 hat den Benutzer %2 abgewiesen (HTTP 401): Benutzer und Passwortdatei prüfen</translation>
    </message>
    <message>
        <source>%1: the answer is too large</source>
        <translation>%1: die Antwort ist zu groß</translation>
    </message>
    <message>
        <source>no address book found at %1</source>
        <translation>kein Adressbuch unter %1 gefunden</translation>
    </message>
    <message>
        <source>%1 answered HTTP %2</source>
        <translation>%1 antwortete mit HTTP %2</translation>
    </message>
    <message>
        <source>the principal %1 names no address book home</source>
        <translation>der Principal %1 nennt keinen Adressbuch-Ordner</translation>
    </message>
    <message>
        <source>no address book in %1</source>
        <translation>kein Adressbuch in %1</translation>
    </message>
    <message>
        <source>CardDAV: %1 offers no sync-collection (HTTP %2); comparing ETags</source>
        <translation>CardDAV: %1 bietet kein sync-collection (HTTP %2); ETags werden verglichen</translation>
    </message>
    <message>
        <source>%1: no valid answer to sync-collection (HTTP %2)</source>
        <translation>%1: keine gültige Antwort auf sync-collection (HTTP %2)</translation>
    </message>
    <message>
        <source>%1: no valid answer to addressbook-multiget (HTTP %2)</source>
        <translation>%1: keine gültige Antwort auf addressbook-multiget (HTTP %2)</translation>
    </message>
    <message>
        <source>cannot write the CardDAV cache %1</source>
        <translation>der CardDAV-Zwischenspeicher %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>CardDAV: the server answers again</source>
        <translation>CardDAV: der Server antwortet wieder</translation>
    </message>
    <message>
        <source>CardDAV: address books up to date: %1</source>
        <translation>CardDAV: Adressbücher abgeglichen: %1</translation>
    </message>
    <message>
        <source>CardDAV: address books read from the cache: %1</source>
        <translation>CardDAV: Adressbücher aus dem Zwischenspeicher gelesen: %1</translation>
    </message>
</context>
<context>
    <name>phonebook::TPhoneBooks</name>
    <message>
        <source>vCard %1: contacts read: %2</source>
        <translation>vCard %1: Kontakte gelesen: %2</translation>
    </message>
    <message>
        <source>the name table</source>
        <translation>den Rufnummernnamen</translation>
    </message>
    <message>
        <source>Name for %1 from %2</source>
        <translation>Name für %1 aus %2</translation>
    </message>
</context>
<context>
    <name>platform</name>
    <message>
        <source>a quote is not closed, or the command ends in a backslash</source>
        <translation>ein Anführungszeichen ist nicht geschlossen, oder der Befehl endet mit einem Backslash</translation>
    </message>
    <message>
        <source>the command holds a NUL character</source>
        <translation>der Befehl enthält ein NUL-Zeichen</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
</TS>
