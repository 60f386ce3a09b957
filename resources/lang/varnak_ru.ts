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
</TS>
