<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AppcastUpdater</name>
    <message>
        <source>varnak</source>
        <translation>varnak</translation>
    </message>
    <message>
        <source>You are using the latest version of varnak (%1).</source>
        <translation>У вас последняя версия varnak (%1).</translation>
    </message>
    <message>
        <source>A newer version of varnak is available: %1 (you have %2).</source>
        <translation>Доступна новая версия varnak: %1 (у вас %2).</translation>
    </message>
    <message>
        <source>Open its page in the browser?</source>
        <translation>Открыть страницу новой версии в браузере?</translation>
    </message>
    <message>
        <source>The update information could not be read.</source>
        <translation>Не удалось прочитать сведения об обновлениях.</translation>
    </message>
    <message>
        <source>Checking for Updates...</source>
        <translation>Проверка обновлений...</translation>
    </message>
</context>
<context>
    <name>BoardMonitor</name>
    <message>
        <source>Torva</source>
        <translation>Torva</translation>
    </message>
    <message>
        <source>Selk</source>
        <translation>Selk</translation>
    </message>
    <message>
        <source>Reset requested</source>
        <translation>Запрошен сброс</translation>
    </message>
    <message>
        <source>Hard reset requested</source>
        <translation>Запрошен аппаратный сброс</translation>
    </message>
    <message>
        <source>Shut down requested</source>
        <translation>Запрошено выключение</translation>
    </message>
    <message>
        <source>Reboot to DFU requested</source>
        <translation>Запрошена перезагрузка в режим DFU</translation>
    </message>
    <message>
        <source>Detected watchdog %1</source>
        <translation>Обнаружен сторожевой таймер %1</translation>
    </message>
    <message>
        <source>Command not sent to the board: %1</source>
        <translation>Команда не отправлена на плату: %1</translation>
    </message>
    <message>
        <source>Watchdog %1 not answering</source>
        <translation>Сторожевой таймер %1 не отвечает</translation>
    </message>
    <message>
        <source>Watchdog %1 answers again</source>
        <translation>Сторожевой таймер %1 снова отвечает</translation>
    </message>
    <message>
        <source>No permission to open watchdog %1: see &quot;Device permissions&quot; in the README</source>
        <translation>Нет прав на открытие сторожевого таймера %1: см. раздел &quot;Device permissions&quot; в README</translation>
    </message>
    <message>
        <source>Watchdog %1 is not pinged: its model is unknown (version %2)</source>
        <translation>Сторожевой таймер %1 не опрашивается: его модель неизвестна (версия %2)</translation>
    </message>
    <message>
        <source>Watchdog %1 is not pinged: it does not answer its version report</source>
        <translation>Сторожевой таймер %1 не опрашивается: он не отвечает на запрос версии</translation>
    </message>
</context>
<context>
    <name>ConsoleText</name>
    <message>
        <source>Reset all settings? This operation cannot be undone!</source>
        <translation>Сбросить все настройки? Это действие нельзя отменить!</translation>
    </message>
    <message>
        <source>Settings have been cleared</source>
        <translation>Настройки сброшены</translation>
    </message>
    <message>
        <source>Settings kept</source>
        <translation>Настройки оставлены без изменений</translation>
    </message>
    <message>
        <source>varnak: no terminal to ask on; --yes resets without asking</source>
        <translation>varnak: нет терминала, чтобы задать вопрос; --yes сбрасывает без вопроса</translation>
    </message>
    <message>
        <source>varnak: another instance is running; stop it first, nothing was changed</source>
        <translation>varnak: уже запущен другой экземпляр; сначала остановите его, ничего не изменено</translation>
    </message>
    <message>
        <source>varnak: no display to show the window on. Without a display run &quot;varnak --headless&quot;, or &quot;varnak --dfu --flash FILE&quot; to flash firmware.</source>
        <translation>varnak: нет дисплея, чтобы показать окно. Без дисплея запустите &quot;varnak --headless&quot; или &quot;varnak --dfu --flash FILE&quot; для прошивки.</translation>
    </message>
    <message>
        <source>varnak: --yes is only used with --flash or --reset</source>
        <translation>varnak: --yes используется только с --flash или --reset</translation>
    </message>
    <message>
        <source>varnak: --headless has no updater window; flash with &quot;varnak --dfu --flash FILE&quot;</source>
        <translation>varnak: у --headless нет окна обновления; прошивайте командой &quot;varnak --dfu --flash FILE&quot;</translation>
    </message>
    <message>
        <source>No health check is configured: pings are never held.</source>
        <translation>Проверки здоровья не настроены: пинги никогда не задерживаются.</translation>
    </message>
    <message>
        <source>Configuration errors: those checks would be ignored, never taken as a failure.</source>
        <translation>Ошибки настройки: эти проверки были бы пропущены и никогда не считались бы сбоем.</translation>
    </message>
    <message>
        <source>Not healthy (%1). After %2 failed rounds in a row, one every %3 s, %4: the board then resets the computer when its timeout runs out.</source>
        <translation>Не в порядке (%1). После %2 неудачных кругов подряд, по одному каждые %3 с, %4: тогда плата перезагрузит компьютер по истечении своего тайм-аута.</translation>
    </message>
    <message>
        <source>Healthy: varnak would go on pinging.</source>
        <translation>В порядке: varnak продолжал бы пинговать.</translation>
    </message>
    <message>
        <source>varnak: the settings cannot be cleared: %1</source>
        <translation>varnak: настройки не удаётся очистить: %1</translation>
    </message>
    <message>
        <source>settings file %1</source>
        <translation>файл настроек %1</translation>
    </message>
    <message>
        <source>The settings cannot be read: the health checks are unknown.</source>
        <translation>Настройки не удаётся прочитать: проверки состояния неизвестны.</translation>
    </message>
    <message>
        <source>varnak: the systemd unit %1 is not installed (%2); run with --unit none to run here</source>
        <translation>varnak: модуль systemd %1 не установлен (%2); запустите с --unit none, чтобы проверить здесь</translation>
    </message>
    <message>
        <source>varnak: systemd-run cannot be started (%1)</source>
        <translation>varnak: не удаётся запустить systemd-run (%1)</translation>
    </message>
    <message>
        <source>Checks run inside the sandbox of %1, as user %2 (through systemd-run): as the service runs them.</source>
        <translation>Проверки выполняются в песочнице %1 от имени пользователя %2 (через systemd-run): так, как их выполняет служба.</translation>
    </message>
    <message>
        <source>Checks run here: as user %1, in this shell&apos;s environment, not inside a service&apos;s sandbox.</source>
        <translation>Проверки выполняются здесь: от имени пользователя %1, в окружении этой оболочки, не в песочнице службы.</translation>
    </message>
    <message>
        <source>The system service runs them as its own user inside its sandbox: &quot;sudo varnak --check-health&quot; runs them there.</source>
        <translation>Системная служба выполняет их от своего пользователя в своей песочнице: «sudo varnak --check-health» выполнит их там.</translation>
    </message>
    <message>
        <source>Not healthy (%1). In observe mode varnak reports it and goes on pinging.</source>
        <translation>Неисправно (%1). В режиме наблюдения varnak сообщает об этом и продолжает опрос.</translation>
    </message>
    <message>
        <source>run the reboot command, ping on for %1 s, then hold the pings</source>
        <translation>выполнил бы команду перезагрузки, продолжал бы опрос %1 с, затем приостановил бы опрос</translation>
    </message>
    <message>
        <source>hold the pings</source>
        <translation>приостановил бы опрос</translation>
    </message>
    <message>
        <source>varnak would run the repair command, and when the next round failed too, %1</source>
        <translation>varnak выполнил бы команду восстановления, а если бы и следующий цикл не прошёл, %1</translation>
    </message>
    <message>
        <source>varnak would %1</source>
        <translation>varnak %1</translation>
    </message>
    <message>
        <source>Nothing is held within %1 s of varnak&apos;s start.</source>
        <translation>В первые %1 с после запуска varnak ничего не приостанавливается.</translation>
    </message>
    <message>
        <source>varnak: %1 cannot be written</source>
        <translation>varnak: не удаётся записать %1</translation>
    </message>
    <message>
        <source>Resets before %1 no longer count towards Health/MaxResets (%2); a running varnak leaves observe mode at its next round.</source>
        <translation>Сбросы до %1 больше не учитываются в Health/MaxResets (%2); работающий varnak выйдет из режима наблюдения в следующем цикле.</translation>
    </message>
</context>
<context>
    <name>DropArea</name>
    <message>
        <source>Drop firmware file&lt;br&gt;here</source>
        <translation>Перетащите сюда&lt;br&gt;файл прошивки</translation>
    </message>
    <message>
        <source>Select DFU File</source>
        <translation>Выбор файла DFU</translation>
    </message>
    <message>
        <source>DFU Files (*.dfu)</source>
        <translation>Файлы DFU (*.dfu)</translation>
    </message>
</context>
<context>
    <name>HIDDfu</name>
    <message>
        <source>Updater</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>Restart DFU</source>
        <translation>Перезапустить DFU</translation>
    </message>
    <message>
        <source>Switch to STM DFU</source>
        <translation>Перейти в режим STM DFU</translation>
    </message>
    <message>
        <source>Erase EEPROM</source>
        <translation>Стереть EEPROM</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Launch</source>
        <translation>Запустить</translation>
    </message>
    <message>
        <source>Search DFU Devices</source>
        <translation>Поиск устройств DFU</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>No DFU capable USB device available</source>
        <translation>Нет USB-устройств с поддержкой DFU</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>Firmware package is invalid</source>
        <translation>Пакет прошивки повреждён</translation>
    </message>
    <message>
        <source>%1 is not a firmware package</source>
        <translation>%1 не является пакетом прошивки</translation>
    </message>
    <message>
        <source>Incompatible hardware detected.
%1 firmware package is designed for a different board</source>
        <translation>Обнаружено несовместимое оборудование.
Пакет прошивки %1 предназначен для другой платы</translation>
    </message>
    <message>
        <source>The device is not connected</source>
        <translation>Устройство не подключено</translation>
    </message>
    <message>
        <source>Busy flashing. Please wait</source>
        <translation>Идёт прошивка. Пожалуйста, подождите</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: %2</source>
        <translation>Не удалось прочитать файл прошивки %1: %2</translation>
    </message>
    <message>
        <source>Communication error: during %1</source>
        <translation>Ошибка связи: при выполнении %1</translation>
    </message>
    <message>
        <source>Cannot flash this firmware - it is %1 bytes bigger than maximum flash space available</source>
        <translation>Невозможно записать эту прошивку - она на %1 байт больше доступного объёма флеш-памяти</translation>
    </message>
    <message>
        <source>Update firmware to %1?</source>
        <translation>Обновить прошивку до %1?</translation>
    </message>
    <message>
        <source>Error erasing old firmware</source>
        <translation>Ошибка стирания старой прошивки</translation>
    </message>
    <message>
        <source>Error reading from file (%1)</source>
        <translation>Ошибка чтения файла (%1)</translation>
    </message>
    <message>
        <source>Error flasing new firmware. Internal error:</source>
        <translation>Ошибка записи новой прошивки. Внутренняя ошибка:</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Utility to flash Tolsen DFU capable devices.</source>
        <translation>Программа для прошивки устройств Tolsen с поддержкой DFU.</translation>
    </message>
    <message>
        <source>Uses:</source>
        <translation>Использует:</translation>
    </message>
    <message>
        <source>no error</source>
        <translation>нет ошибки</translation>
    </message>
    <message>
        <source>flash operation</source>
        <translation>ошибка операции с флеш-памятью</translation>
    </message>
    <message>
        <source>busy</source>
        <translation>устройство занято</translation>
    </message>
    <message>
        <source>invalid address</source>
        <translation>неверный адрес</translation>
    </message>
    <message>
        <source>alignment error</source>
        <translation>ошибка выравнивания</translation>
    </message>
    <message>
        <source>write to non-erased area</source>
        <translation>запись в нестёртую область</translation>
    </message>
    <message>
        <source>read/write protected</source>
        <translation>защита от чтения/записи</translation>
    </message>
    <message>
        <source>crc error</source>
        <translation>ошибка CRC</translation>
    </message>
    <message>
        <source>overrun</source>
        <translation>переполнение</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>неизвестная ошибка</translation>
    </message>
    <message>
        <source>%v of %m</source>
        <translation>%v из %m</translation>
    </message>
    <message>
        <source>Flashed. Press &apos;Launch&apos; to start using new firmware</source>
        <translation>Прошивка записана. Нажмите «Запустить», чтобы начать работу с новой прошивкой</translation>
    </message>
    <message>
        <source>The board now holds an incomplete firmware image and stays in firmware-update mode. It must be flashed again: the updater searches for it anew.</source>
        <translation>Теперь в плате неполный образ прошивки, и она остаётся в режиме обновления прошивки. Её нужно прошить заново: программа снова ищет плату.</translation>
    </message>
    <message>
        <source>The firmware is being flashed. The window can be closed when it has finished.</source>
        <translation>Идёт запись прошивки. Окно можно будет закрыть, когда она закончится.</translation>
    </message>
    <message>
        <source>The board holds an incomplete firmware image and stays in firmware-update mode. It must be flashed again before it can watch this computer: choose &quot;Firmware Update&quot; in the settings menu, or start varnak --dfu.</source>
        <translation>В плате неполный образ прошивки, и она остаётся в режиме обновления прошивки. Её нужно прошить заново, прежде чем она сможет следить за этим компьютером: выберите «Обновление прошивки» в меню настроек или запустите varnak --dfu.</translation>
    </message>
    <message>
        <source>Erasing...</source>
        <translation>Стирание...</translation>
    </message>
    <message>
        <source>flashing</source>
        <translation>запись</translation>
    </message>
    <message>
        <source>flashing at %1. internal error %2</source>
        <translation>запись на %1 %. Внутренняя ошибка: %2</translation>
    </message>
    <message>
        <source>&lt;no info&gt;</source>
        <translation>&lt;нет описания&gt;</translation>
    </message>
    <message>
        <source>Opened firmware file %1: %2</source>
        <translation>Открыт файл прошивки %1: %2</translation>
    </message>
    <message>
        <source>Flashing was interrupted</source>
        <translation>Запись прошивки прервана</translation>
    </message>
</context>
<context>
    <name>HealthConfig</name>
    <message>
        <source>%1 &quot;%2&quot;: %3; it is not run</source>
        <translation>%1 «%2»: %3; не выполняется</translation>
    </message>
    <message>
        <source>the default is used</source>
        <translation>используется значение по умолчанию</translation>
    </message>
    <message>
        <source>the check is ignored</source>
        <translation>проверка пропускается</translation>
    </message>
    <message>
        <source>inside quotes a backslash escapes only &apos;&quot;&apos;, &apos;`&apos;, &apos;$&apos; and &apos;\&apos;</source>
        <translation>внутри кавычек обратная косая черта экранирует только &apos;&quot;&apos;, &apos;`&apos;, &apos;$&apos; и &apos;\&apos;</translation>
    </message>
    <message>
        <source>field codes such as %f have no meaning here; write %% for a percent sign</source>
        <translation>коды полей вроде %f здесь не имеют смысла; знак процента записывается как %%</translation>
    </message>
    <message>
        <source>&apos;%1&apos; must be inside double quotes (the command runs without a shell)</source>
        <translation>&apos;%1&apos; должен стоять внутри двойных кавычек (команда выполняется без оболочки)</translation>
    </message>
    <message>
        <source>a double quote is not closed</source>
        <translation>двойная кавычка не закрыта</translation>
    </message>
    <message>
        <source>no program is named</source>
        <translation>программа не указана</translation>
    </message>
    <message>
        <source>%1 is %2 characters long, more than %3 (&quot;%4&quot;); it is not used</source>
        <translation>%1 длиной %2 символов, больше %3 («%4»); не используется</translation>
    </message>
    <message>
        <source>%1 is &quot;%2&quot;, not %3; %4</source>
        <translation>%1 — «%2», а не %3; %4</translation>
    </message>
    <message>
        <source> (write a decimal point, not a comma)</source>
        <translation> (пишите десятичную точку, а не запятую)</translation>
    </message>
    <message>
        <source>a number of seconds from %1 to %2</source>
        <translation>число секунд от %1 до %2</translation>
    </message>
    <message>
        <source>%1 is &quot;%2&quot;, not a whole number from %3 to %4; the default is used</source>
        <translation>%1 — «%2», а не целое число от %3 до %4; используется значение по умолчанию</translation>
    </message>
    <message>
        <source>%1 is &quot;%2&quot;, not one of %3; &quot;%4&quot; is used</source>
        <translation>%1 — «%2», а не одно из %3; используется «%4»</translation>
    </message>
    <message>
        <source>%1: the settings file took the double quotes off &quot;%2&quot; (it reads &quot;%3&quot;); write the whole value in double quotes and each inner quote as \&quot;; it is not run</source>
        <translation>%1: файл настроек снял двойные кавычки с «%2» (читается как «%3»); заключите всё значение в двойные кавычки, а каждую внутреннюю кавычку пишите как \&quot;; команда не выполняется</translation>
    </message>
    <message>
        <source>0 (off) or a load average of at least %1</source>
        <translation>0 (выкл.) или средняя нагрузка не меньше %1</translation>
    </message>
    <message>
        <source>0 (off) or a number of MiB</source>
        <translation>0 (выкл.) или число МиБ</translation>
    </message>
    <message>
        <source>%1 is &quot;%2&quot;, not a date and time (ISO 8601); every reset counts</source>
        <translation>%1 — «%2», а не дата и время (ISO 8601); учитываются все сбросы</translation>
    </message>
</context>
<context>
    <name>HttpSetupDialog</name>
    <message>
        <source>Server Setup</source>
        <translation>Настройка веб-сервера</translation>
    </message>
    <message>
        <source>Server address:</source>
        <translation>Адрес сервера:</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Change port:</source>
        <translation>Изменить порт:</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Пароль:</translation>
    </message>
    <message>
        <source>Set this password for the actions</source>
        <translation>Задать этот пароль для действий</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Задать</translation>
    </message>
    <message>
        <source>Remove the password: actions need none</source>
        <translation>Удалить пароль: действия без пароля</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>All interfaces, port %1</source>
        <translation>Все интерфейсы, порт %1</translation>
    </message>
    <message>
        <source>Not an IP address: %1</source>
        <translation>Не IP-адрес: %1</translation>
    </message>
    <message>
        <source>All IPv4 interfaces, port %1</source>
        <translation>Все интерфейсы IPv4, порт %1</translation>
    </message>
    <message>
        <source>All IPv6 interfaces, port %1</source>
        <translation>Все интерфейсы IPv6, порт %1</translation>
    </message>
    <message>
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>set; type a new one to change it</source>
        <translation>задан; введите новый, чтобы сменить</translation>
    </message>
    <message>
        <source>The stored password is unusable, so every
action is refused: set a new one.</source>
        <translation>Сохранённый пароль непригоден, поэтому
все действия отклоняются: задайте новый.</translation>
    </message>
    <message>
        <source>Reset and hard reset need the password.</source>
        <translation>Сброс и аппаратный сброс требуют пароль.</translation>
    </message>
    <message>
        <source>Without a password, actions are taken from
this computer only: set one for the others.</source>
        <translation>Без пароля действия принимаются только
с этого компьютера: задайте его для остальных.</translation>
    </message>
</context>
<context>
    <name>ListenRetry</name>
    <message>
        <source>web server listening on %1</source>
        <translation>веб-сервер принимает соединения на %1</translation>
    </message>
    <message>
        <source>web server not listening: %1</source>
        <translation>веб-сервер не принимает соединения: %1</translation>
    </message>
</context>
<context>
    <name>LogSetupDialog</name>
    <message>
        <source>Logger Settings</source>
        <translation>Настройки журнала</translation>
    </message>
    <message>
        <source>S&amp;ize:</source>
        <translation>Р&amp;азмер:</translation>
    </message>
    <message>
        <source>Mb</source>
        <translation> МБ</translation>
    </message>
    <message>
        <source>Old &amp;files:</source>
        <translation>Старых &amp;файлов:</translation>
    </message>
</context>
<context>
    <name>QMUHttpServer</name>
    <message>
        <source>not an IP address</source>
        <translation>не является IP-адресом</translation>
    </message>
    <message>
        <source>Unable to start the server at %1: %2</source>
        <translation>Не удалось запустить сервер по адресу %1: %2</translation>
    </message>
    <message>
        <source>the port is not a number from 1 to 65535</source>
        <translation>порт — не число от 1 до 65535</translation>
    </message>
    <message>
        <source>all interfaces, port %1</source>
        <translation>все интерфейсы, порт %1</translation>
    </message>
</context>
<context>
    <name>ResetRecord</name>
    <message>
        <source>The computer was reset by watchdog %1 at about %2: %3</source>
        <translation>Компьютер был перезагружен сторожевым таймером %1 около %2: %3</translation>
    </message>
</context>
<context>
    <name>ServiceNotifier</name>
    <message>
        <source>The HID layer cannot be initialised</source>
        <translation>Не удаётся инициализировать HID</translation>
    </message>
    <message>
        <source>No watchdog board found</source>
        <translation>Сторожевой таймер не найден</translation>
    </message>
    <message>
        <source>%1 answers</source>
        <translation>%1 отвечает</translation>
    </message>
    <message>
        <source>%1 does not answer</source>
        <translation>%1 не отвечает</translation>
    </message>
    <message>
        <source>No permission to open %1</source>
        <translation>Нет прав на открытие %1</translation>
    </message>
    <message>
        <source>; pings held by the health check</source>
        <translation>; пинги задержаны проверкой здоровья</translation>
    </message>
    <message>
        <source>Identifying %1</source>
        <translation>Опознаётся %1</translation>
    </message>
    <message>
        <source>%1 is not pinged: unknown model</source>
        <translation>%1 не опрашивается: неизвестная модель</translation>
    </message>
    <message>
        <source>%1 is not pinged: no answer to its version report</source>
        <translation>%1 не опрашивается: нет ответа на запрос версии</translation>
    </message>
    <message>
        <source>The service&apos;s watchdog interval (WatchdogSec=) is %1 s: varnak tells systemd that it lives every %2 s while its board thread has answered within the last %3 s, so a stuck board thread is noticed only after up to %4 s. Set WatchdogSec= to %5 s or more.</source>
        <translation>Интервал сторожевого таймера службы (WatchdogSec=) равен %1 с: varnak сообщает systemd, что работает, каждые %2 с, пока поток платы отвечал в последние %3 с, поэтому зависший поток платы будет замечен только через %4 с. Задайте WatchdogSec= не меньше %5 с.</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>a folder, not a settings file</source>
        <translation>папка, а не файл настроек</translation>
    </message>
    <message>
        <source>not a regular file (a FIFO, socket or device)</source>
        <translation>не обычный файл (FIFO, сокет или устройство)</translation>
    </message>
    <message>
        <source>cannot be written</source>
        <translation>запись невозможна</translation>
    </message>
</context>
<context>
    <name>SettingsReload</name>
    <message>
        <source>(unset)</source>
        <translation>(не задано)</translation>
    </message>
    <message>
        <source>Settings reloaded: nothing changed</source>
        <translation>Настройки перечитаны: ничего не изменилось</translation>
    </message>
    <message>
        <source>%1 changed</source>
        <translation>%1 изменено</translation>
    </message>
    <message>
        <source>Settings reloaded: %1</source>
        <translation>Настройки перечитаны: %1</translation>
    </message>
</context>
<context>
    <name>StatusPage</name>
    <message>
        <source>none yet</source>
        <translation>ещё не было</translation>
    </message>
    <message>
        <source>%1 (%2 ago)</source>
        <translation>%1 (%2 назад)</translation>
    </message>
    <message>
        <source>Watchdog not answering since %1</source>
        <translation>Сторожевой таймер не отвечает с %1</translation>
    </message>
    <message>
        <source>Watchdog not answering</source>
        <translation>Сторожевой таймер не отвечает</translation>
    </message>
    <message>
        <source>failed pings in a row: %1</source>
        <translation>неудачных пингов подряд: %1</translation>
    </message>
    <message>
        <source>Pings are held by the health check (%1 failed): the board will reset the computer when its timeout runs out.</source>
        <translation>Пинги задержаны проверкой здоровья (не прошла %1): плата перезагрузит компьютер по истечении своего тайм-аута.</translation>
    </message>
    <message>
        <source>No permission to open the watchdog</source>
        <translation>Нет прав на открытие сторожевого таймера</translation>
    </message>
    <message>
        <source>Watchdog not pinged: unknown model</source>
        <translation>Сторожевой таймер не опрашивается: неизвестная модель</translation>
    </message>
    <message>
        <source>Watchdog not pinged: no answer to its version report</source>
        <translation>Сторожевой таймер не опрашивается: нет ответа на запрос версии</translation>
    </message>
    <message>
        <source>The reset did not reach the watchdog board.</source>
        <translation>Команда перезагрузки не дошла до платы watchdog.</translation>
    </message>
    <message>
        <source>The hard reset did not reach the watchdog board.</source>
        <translation>Команда жёсткой перезагрузки не дошла до платы watchdog.</translation>
    </message>
    <message>
        <source>The watchdog board did not answer the status request.</source>
        <translation>Плата watchdog не ответила на запрос состояния.</translation>
    </message>
    <message>
        <source>The web server has no password, so it takes actions (update, reset, hard reset) only from this computer itself. To take them from other computers, set a password: on the computer with the watchdog, open &quot;Web Server&quot;, &quot;Settings&quot; in the tray or settings menu, type a password and press &quot;Set&quot; (without a desktop, put its hash into HTTP/Password, as the README shows). Then give it when the browser asks, or with curl -u.</source>
        <translation>У веб-сервера нет пароля, поэтому действия (обновление, перезагрузка, жёсткая перезагрузка) он принимает только с этого же компьютера. Чтобы принимать их с других компьютеров, задайте пароль: на компьютере с платой watchdog откройте «Веб-сервер», «Настройки» в меню трея или настроек, введите пароль и нажмите «Задать» (без рабочего стола запишите его хеш в HTTP/Password, как показано в README). Затем вводите его, когда спросит браузер, или передавайте через curl -u.</translation>
    </message>
    <message>
        <source>Reading the page, /data, /api/v1/status and /metrics stays open to every computer that reaches the server.</source>
        <translation>Чтение страницы, /data, /api/v1/status и /metrics остаётся открытым для любого компьютера, который может достучаться до сервера.</translation>
    </message>
</context>
<context>
    <name>Termination</name>
    <message>
        <source>Stopped by signal %1</source>
        <translation>Остановлено сигналом %1</translation>
    </message>
</context>
<context>
    <name>Varnak</name>
    <message>
        <source>Cannot communicate with device %1</source>
        <translation>Нет связи с устройством %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;Watchdog %3&lt;/b&gt; v&lt;i&gt;%1&lt;/i&gt;&amp;nbsp;&amp;nbsp;&lt;br&gt;build &lt;b&gt;%2&lt;/b&gt;&amp;nbsp;&amp;nbsp;</source>
        <translation>&lt;b&gt;Сторожевой таймер %3&lt;/b&gt; v&lt;i&gt;%1&lt;/i&gt;&amp;nbsp;&amp;nbsp;&lt;br&gt;сборка &lt;b&gt;%2&lt;/b&gt;&amp;nbsp;&amp;nbsp;</translation>
    </message>
    <message>
        <source>CH1: %1</source>
        <translation>К1: %1</translation>
    </message>
    <message>
        <source>CH1: %1, CH2: %2</source>
        <translation>К1: %1, К2: %2</translation>
    </message>
    <message>
        <source>open</source>
        <translation>открыт</translation>
    </message>
    <message>
        <source>closed</source>
        <translation>закрыт</translation>
    </message>
    <message>
        <source>CH3: </source>
        <translation>К3: </translation>
    </message>
    <message>
        <source>TEMP: n/a</source>
        <translation>ТЕМП: н/д</translation>
    </message>
    <message>
        <source>TEMP: </source>
        <translation>ТЕМП: </translation>
    </message>
    <message>
        <source>INPUT: </source>
        <translation>ВХОД: </translation>
    </message>
    <message>
        <source>CH3: off</source>
        <translation>К3: выкл</translation>
    </message>
    <message>
        <source>Application started</source>
        <translation>Приложение запущено</translation>
    </message>
    <message>
        <source>varnak</source>
        <translation>varnak</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>off</source>
        <translation>выкл</translation>
    </message>
    <message>
        <source>output</source>
        <translation>выход</translation>
    </message>
    <message>
        <source>input</source>
        <translation>вход</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Logging</source>
        <translation>Журнал</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Просмотр</translation>
    </message>
    <message>
        <source>View All</source>
        <translation>Просмотр всех</translation>
    </message>
    <message>
        <source>Green LED</source>
        <translation>Зелёный светодиод</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>Web Server</source>
        <translation>Веб-сервер</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Autostat</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Hide at startup</source>
        <translation>Скрывать при запуске</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Show/Hide</source>
        <translation>Показать/скрыть</translation>
    </message>
    <message>
        <source>Test Reset</source>
        <translation>Тестовый сброс</translation>
    </message>
    <message>
        <source>Test Hard Reset</source>
        <translation>Тестовый аппаратный сброс</translation>
    </message>
    <message>
        <source>No log file</source>
        <translation>Нет файла журнала</translation>
    </message>
    <message>
        <source>No log files</source>
        <translation>Нет файлов журнала</translation>
    </message>
    <message>
        <source>Software for USB Watchdog Torva/Selk - 2018 devices control.</source>
        <translation>Программа управления сторожевыми USB-таймерами Torva/Selk - 2018.</translation>
    </message>
    <message>
        <source>Developed by Tolsen </source>
        <translation>Разработчик: Tolsen </translation>
    </message>
    <message>
        <source>Uses:</source>
        <translation>Использует:</translation>
    </message>
    <message>
        <source>Watchdog answers again</source>
        <translation>Сторожевой таймер снова отвечает</translation>
    </message>
    <message>
        <source>The watchdog %1 answers again.</source>
        <translation>Сторожевой таймер %1 снова отвечает.</translation>
    </message>
    <message>
        <source>Watchdog not answering</source>
        <translation>Сторожевой таймер не отвечает</translation>
    </message>
    <message>
        <source>The watchdog %1 did not answer %2 pings in a row.</source>
        <translation>Сторожевой таймер %1 не ответил на опросы (подряд: %2).</translation>
    </message>
    <message>
        <source>Reset from the web</source>
        <translation>Сброс через веб-интерфейс</translation>
    </message>
    <message>
        <source>A reset was requested through the web server.</source>
        <translation>Через веб-сервер запрошен сброс.</translation>
    </message>
    <message>
        <source>Hard reset from the web</source>
        <translation>Аппаратный сброс через веб-интерфейс</translation>
    </message>
    <message>
        <source>A hard reset was requested through the web server.</source>
        <translation>Через веб-сервер запрошен аппаратный сброс.</translation>
    </message>
    <message>
        <source>Pings held by the health check</source>
        <translation>Пинги задержаны проверкой здоровья</translation>
    </message>
    <message>
        <source>The health check %1 failed: pings are held, and the board will reset the computer when its timeout runs out.</source>
        <translation>Проверка здоровья %1 не прошла: пинги задержаны, плата перезагрузит компьютер по истечении своего тайм-аута.</translation>
    </message>
    <message>
        <source>Pings resume</source>
        <translation>Пинги возобновлены</translation>
    </message>
    <message>
        <source>The health checks pass again: pings resume.</source>
        <translation>Проверки здоровья снова проходят: пинги возобновлены.</translation>
    </message>
    <message>
        <source>Not answering since %1</source>
        <translation>Не отвечает с %1</translation>
    </message>
    <message>
        <source>No watchdog found</source>
        <translation>Сторожевой таймер не найден</translation>
    </message>
    <message>
        <source>No permission to open the watchdog:
see &quot;Device permissions&quot; in the README</source>
        <translation>Нет прав на доступ к таймеру:
см. &quot;Device permissions&quot; в README</translation>
    </message>
    <message>
        <source>Watchdog %1: no permission to open it</source>
        <translation>Сторожевой таймер %1: нет прав на открытие</translation>
    </message>
    <message>
        <source>Watchdog %1: not answering since %2</source>
        <translation>Сторожевой таймер %1: не отвечает с %2</translation>
    </message>
    <message>
        <source>%1 %2: answering</source>
        <translation>%1 %2: отвечает</translation>
    </message>
    <message>
        <source>Watchdog %1</source>
        <translation>Сторожевой таймер %1</translation>
    </message>
    <message>
        <source>The watchdog %1 is no longer connected.</source>
        <translation>Сторожевой таймер %1 больше не подключён.</translation>
    </message>
    <message>
        <source>The watchdog %1 cannot be opened.</source>
        <translation>Не удаётся открыть сторожевой таймер %1.</translation>
    </message>
    <message>
        <source>No permission for the watchdog</source>
        <translation>Нет прав на сторожевой таймер</translation>
    </message>
    <message>
        <source>The watchdog %1 cannot be opened: no permission on its device node. See &quot;Device permissions&quot; in the README.</source>
        <translation>Не удаётся открыть сторожевой таймер %1: нет прав на его узел устройства. См. раздел &quot;Device permissions&quot; в README.</translation>
    </message>
    <message>
        <source>Not pinged: the model of this watchdog is unknown</source>
        <translation>Не опрашивается: модель этого сторожевого таймера неизвестна</translation>
    </message>
    <message>
        <source>Not pinged: the watchdog does not answer its version report</source>
        <translation>Не опрашивается: сторожевой таймер не отвечает на запрос версии</translation>
    </message>
    <message>
        <source>Watchdog %1: not pinged (unknown model)</source>
        <translation>Сторожевой таймер %1: не опрашивается (неизвестная модель)</translation>
    </message>
    <message>
        <source>Watchdog %1: not pinged (no answer to its version report)</source>
        <translation>Сторожевой таймер %1: не опрашивается (нет ответа на запрос версии)</translation>
    </message>
    <message>
        <source>Watchdog not pinged</source>
        <translation>Сторожевой таймер не опрашивается</translation>
    </message>
    <message>
        <source>The watchdog %1 reports a model this version of varnak does not know (version %2): it is not pinged.</source>
        <translation>Сторожевой таймер %1 сообщает модель, которую эта версия varnak не знает (версия %2): он не опрашивается.</translation>
    </message>
    <message>
        <source>The watchdog %1 does not answer its version report: it is not pinged.</source>
        <translation>Сторожевой таймер %1 не отвечает на запрос версии: он не опрашивается.</translation>
    </message>
    <message>
        <source>The computer was reset</source>
        <translation>Компьютер был перезагружен</translation>
    </message>
</context>
<context>
    <name>health::Checker</name>
    <message>
        <source>program &quot;%1&quot; is not found in PATH; it is not run</source>
        <translation>программа «%1» не найдена в PATH; не выполняется</translation>
    </message>
    <message>
        <source>program &quot;%1&quot; does not exist; it is not run</source>
        <translation>программа «%1» не существует; не выполняется</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an executable file; it is not run</source>
        <translation>«%1» не является исполняемым файлом; не выполняется</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be started (%2); it is not run</source>
        <translation>«%1» не запускается (%2); не выполняется</translation>
    </message>
    <message>
        <source>&quot;%1&quot; did not finish within %2 s and was killed</source>
        <translation>«%1» не завершилась за %2 с и была принудительно остановлена</translation>
    </message>
    <message>
        <source>&quot;%1&quot; exited with %2</source>
        <translation>«%1» завершилась с кодом %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; exited with 0</source>
        <translation>«%1» завершилась с кодом 0</translation>
    </message>
    <message>
        <source>%1 cannot be read; the check is ignored</source>
        <translation>%1 не читается; проверка пропускается</translation>
    </message>
    <message>
        <source>1-minute load average %1 is above %2</source>
        <translation>средняя нагрузка за минуту %1 выше %2</translation>
    </message>
    <message>
        <source>1-minute load average %1, at most %2</source>
        <translation>средняя нагрузка за минуту %1, не выше %2</translation>
    </message>
    <message>
        <source>MemAvailable cannot be read from %1; the check is ignored</source>
        <translation>MemAvailable не читается из %1; проверка пропускается</translation>
    </message>
    <message>
        <source>%1 MiB available, below %2 MiB</source>
        <translation>доступно %1 МиБ, меньше %2 МиБ</translation>
    </message>
    <message>
        <source>%1 MiB available, at least %2 MiB</source>
        <translation>доступно %1 МиБ, не меньше %2 МиБ</translation>
    </message>
    <message>
        <source>not a file that can be reached (missing, a folder, or out of reach); the check is ignored</source>
        <translation>не файл, к которому есть доступ (отсутствует, папка или недоступен); проверка пропускается</translation>
    </message>
    <message>
        <source>last changed %1 s ago, more than %2 s</source>
        <translation>последнее изменение %1 с назад, больше %2 с</translation>
    </message>
    <message>
        <source>changed %1 s ago, within %2 s</source>
        <translation>изменён %1 с назад, в пределах %2 с</translation>
    </message>
    <message>
        <source>&quot;%1&quot; was stopped with varnak</source>
        <translation>«%1» остановлена вместе с varnak</translation>
    </message>
    <message>
        <source>&quot;%1&quot; ended by signal %2</source>
        <translation>«%1» завершена сигналом %2</translation>
    </message>
    <message>
        <source>%1 MiB is not below the machine&apos;s total memory of %2 MiB; the check is ignored</source>
        <translation>%1 МиБ не меньше всей памяти компьютера (%2 МиБ); проверка пропускается</translation>
    </message>
    <message>
        <source>the file system gave no answer within %1 s (hanging for %2 s)</source>
        <translation>файловая система не ответила за %1 с (не отвечает %2 с)</translation>
    </message>
    <message>
        <source>is gone; it was there %1 s ago</source>
        <translation>исчез; он был на месте %1 с назад</translation>
    </message>
    <message>
        <source> (dated %1 s in the future: its date or the clock was set)</source>
        <translation> (дата на %1 с в будущем: переставлены его дата или часы)</translation>
    </message>
</context>
<context>
    <name>health::Runner</name>
    <message>
        <source>Health check configuration error: %1</source>
        <translation>Ошибка настройки проверки здоровья: %1</translation>
    </message>
    <message>
        <source>Health check configuration errors are gone</source>
        <translation>Ошибок настройки проверок здоровья больше нет</translation>
    </message>
    <message>
        <source>Health check %1 failed (%2 of %3 in a row): %4</source>
        <translation>Проверка здоровья %1 не прошла (%2 из %3 подряд): %4</translation>
    </message>
    <message>
        <source>Health checks failed %1 in a row: running the repair command &quot;%2&quot;</source>
        <translation>Проверки здоровья не прошли %1 подряд: выполняется команда восстановления «%2»</translation>
    </message>
    <message>
        <source>Repair command: %1</source>
        <translation>Команда восстановления: %1</translation>
    </message>
    <message>
        <source>Health check %1 failed %2 in a row: pings to the board are held on purpose; the board will reset the computer when its timeout runs out</source>
        <translation>Проверка здоровья %1 не прошла %2 подряд: пинги плате намеренно задержаны; плата перезагрузит компьютер по истечении своего тайм-аута</translation>
    </message>
    <message>
        <source>Health checks pass again: pings resume</source>
        <translation>Проверки здоровья снова проходят: пинги возобновлены</translation>
    </message>
    <message>
        <source>Health checks pass again after %1 failed rounds</source>
        <translation>Проверки здоровья снова проходят после %1 неудачных кругов</translation>
    </message>
    <message>
        <source>once</source>
        <translation>один раз</translation>
    </message>
    <message>
        <source>%1 times</source>
        <translation>%1 раз</translation>
    </message>
    <message>
        <source>command &quot;%1&quot; (at most %2 s)</source>
        <translation>команда «%1» (не дольше %2 с)</translation>
    </message>
    <message>
        <source>1-minute load at most %1</source>
        <translation>нагрузка за минуту не выше %1</translation>
    </message>
    <message>
        <source>at least %1 MiB available</source>
        <translation>доступно не меньше %1 МиБ</translation>
    </message>
    <message>
        <source>%1 changed within %2 s</source>
        <translation>%1 изменяется в пределах %2 с</translation>
    </message>
    <message>
        <source>Health checks every %1 s: %2; pings are held after %3 failed rounds in a row</source>
        <translation>Проверки здоровья каждые %1 с: %2; пинги задерживаются после %3 неудачных кругов подряд</translation>
    </message>
    <message>
        <source>none that can run</source>
        <translation>нет выполнимых</translation>
    </message>
    <message>
        <source>, after the repair command &quot;%1&quot; did not help</source>
        <translation>, если команда восстановления «%1» не помогла</translation>
    </message>
    <message>
        <source>The health settings changed: the observe mode that the reset-loop cap set ends</source>
        <translation>Настройки проверок изменились: режим наблюдения, включённый ограничением числа сбросов, окончен</translation>
    </message>
    <message>
        <source>%1 holds ended in a reset within the last %2 s, more than %3 (Health/MaxResets): the health checks switched to observe mode by themselves and hold no pings until the settings change or &quot;varnak --reset-health&quot; runs</source>
        <translation>%1 приостановок опроса закончились сбросом за последние %2 с, больше %3 (Health/MaxResets): проверки состояния сами перешли в режим наблюдения и не приостанавливают опрос, пока не изменятся настройки или не будет выполнена «varnak --reset-health»</translation>
    </message>
    <message>
        <source>Health checks in observe mode</source>
        <translation>Проверки состояния в режиме наблюдения</translation>
    </message>
    <message>
        <source>Health checks in observe mode: pings resume</source>
        <translation>Проверки состояния в режиме наблюдения: опрос возобновлён</translation>
    </message>
    <message>
        <source>Health checks failed %1 within the start delay of %2 s: no action until it is over</source>
        <translation>Проверки состояния не прошли %1 за время задержки после запуска (%2 с): до её окончания ничего не предпринимается</translation>
    </message>
    <message>
        <source>Health checks failed %1 in a row: in observe mode the repair command &quot;%2&quot; is not run</source>
        <translation>Проверки состояния не прошли %1 подряд: в режиме наблюдения команда восстановления «%2» не выполняется</translation>
    </message>
    <message>
        <source>Health check %1 failed %2 in a row: the pings would be held now; in observe mode they go on</source>
        <translation>Проверка %1 не прошла %2 подряд: сейчас опрос был бы приостановлен; в режиме наблюдения он продолжается</translation>
    </message>
    <message>
        <source>Pings would be held</source>
        <translation>Опрос был бы приостановлен</translation>
    </message>
    <message>
        <source>Health checks pass again (observe mode)</source>
        <translation>Проверки состояния снова проходят (режим наблюдения)</translation>
    </message>
    <message>
        <source>Health check %1 failed %2 in a row: running the reboot command &quot;%3&quot;; the pings go on for %4 s, then they are held</source>
        <translation>Проверка %1 не прошла %2 подряд: выполняется команда перезагрузки «%3»; опрос продолжается %4 с, затем приостанавливается</translation>
    </message>
    <message>
        <source>Reboot command: %1</source>
        <translation>Команда перезагрузки: %1</translation>
    </message>
    <message>
        <source>The reboot command failed: pings to the board are held on purpose; the board will reset the computer when its timeout runs out</source>
        <translation>Команда перезагрузки не выполнена: опрос платы намеренно приостановлен; плата сбросит компьютер по истечении своего тайм-аута</translation>
    </message>
    <message>
        <source>The computer still runs %1 s after the reboot command: pings to the board are held on purpose; the board will reset it when its timeout runs out</source>
        <translation>Компьютер всё ещё работает через %1 с после команды перезагрузки: опрос платы намеренно приостановлен; плата сбросит его по истечении своего тайм-аута</translation>
    </message>
    <message>
        <source>, %1 s after the reboot command &quot;%2&quot;</source>
        <translation>, через %1 с после команды перезагрузки «%2»</translation>
    </message>
    <message>
        <source>; none within %1 s of the start</source>
        <translation>; в первые %1 с после запуска — никогда</translation>
    </message>
    <message>
        <source>; observe mode: nothing is held or run, only reported</source>
        <translation>; режим наблюдения: ничего не приостанавливается и не выполняется, только сообщается</translation>
    </message>
</context>
<context>
    <name>varnak</name>
    <message>
        <source>SN:</source>
        <translation>Сер. №:</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Сброс</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Питание</translation>
    </message>
    <message>
        <source>Shut Down</source>
        <translation>Выключить</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Тест</translation>
    </message>
    <message>
        <source>varnak</source>
        <translation>varnak</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
</context>
<context>
    <name>varnak::HeadlessService</name>
    <message>
        <source>varnak: the HID layer cannot be initialised</source>
        <translation>varnak: не удаётся инициализировать HID</translation>
    </message>
    <message>
        <source>The settings file cannot be read, running on the defaults: %1</source>
        <translation>Файл настроек не удаётся прочитать, работа с настройками по умолчанию: %1</translation>
    </message>
</context>
</TS>
