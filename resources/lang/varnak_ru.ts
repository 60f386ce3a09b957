<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Varnak</name>
    <message>
        <source>Torva</source>
        <translation>Torva</translation>
    </message>
    <message>
        <source>Selk</source>
        <translation>Selk</translation>
    </message>
    <message>
        <source>Cannot communicate with device %1</source>
        <translation>Нет связи с устройством %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;Watchdog %3&lt;/b&gt; v&lt;i&gt;%1&lt;/i&gt;&amp;nbsp;&amp;nbsp;&lt;br&gt;build &lt;b&gt;%2&lt;/b&gt;&amp;nbsp;&amp;nbsp;</source>
        <translation>&lt;b&gt;Сторож %3&lt;/b&gt; v&lt;i&gt;%1&lt;/i&gt;&amp;nbsp;&amp;nbsp;&lt;br&gt;сборка &lt;b&gt;%2&lt;/b&gt;&amp;nbsp;&amp;nbsp;</translation>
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
        <source>Reset requested</source>
        <translation>Запрошен сброс</translation>
    </message>
    <message>
        <source>Command not sent to the board: %1</source>
        <translation>Команда не отправлена на плату: %1</translation>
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
        <translation>Запрошена перезагрузка в режим обновления (DFU)</translation>
    </message>
    <message>
        <source>Detected watchdog %1</source>
        <translation>Обнаружен сторож %1</translation>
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
</context>
<context>
    <name>varnak</name>
    <message>
        <source>SN:</source>
        <translation>С/Н:</translation>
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
</context>
<context>
    <name>Varnak</name>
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
        <translation>Все файлы</translation>
    </message>
    <message>
        <source>Green LED</source>
        <translation>Зелёный светодиод</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновить прошивку</translation>
    </message>
    <message>
        <source>Web Server</source>
        <translation>Веб-сервер</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Запустить</translation>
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
        <translation>Программа управления USB-сторожами Torva/Selk - 2018.</translation>
    </message>
    <message>
        <source>Developed by Tolsen </source>
        <translation>Разработка Tolsen </translation>
    </message>
    <message>
        <source>Uses:</source>
        <translation>Использует:</translation>
    </message>
    <message>
        <source>Watchdog answers again</source>
        <translation>Сторож снова отвечает</translation>
    </message>
    <message>
        <source>The watchdog %1 answers again.</source>
        <translation>Сторож %1 снова отвечает.</translation>
    </message>
    <message>
        <source>Watchdog not answering</source>
        <translation>Сторож не отвечает</translation>
    </message>
    <message>
        <source>The watchdog %1 did not answer %2 pings in a row.</source>
        <translation>Сторож %1 не ответил на %2 опроса подряд.</translation>
    </message>
    <message>
        <source>Reset from the web</source>
        <translation>Сброс через веб</translation>
    </message>
    <message>
        <source>A reset was requested through the web server.</source>
        <translation>Через веб-сервер запрошен сброс.</translation>
    </message>
    <message>
        <source>Hard reset from the web</source>
        <translation>Аппаратный сброс через веб</translation>
    </message>
    <message>
        <source>A hard reset was requested through the web server.</source>
        <translation>Через веб-сервер запрошен аппаратный сброс.</translation>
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
        <translation>Мб</translation>
    </message>
    <message>
        <source>Old &amp;files:</source>
        <translation>Старых &amp;файлов:</translation>
    </message>
</context>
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
        <translation>Открыть её страницу в браузере?</translation>
    </message>
    <message>
        <source>The update information could not be read.</source>
        <translation>Не удалось прочитать сведения об обновлениях.</translation>
    </message>
</context>
</TS>
