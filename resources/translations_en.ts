<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>MainWindow</name>
    <message>
        <source>Торговля</source>
        <translation>Trading</translation>
    </message>
    <message>
        <source>Язык:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>Тема:</source>
        <translation>Theme:</translation>
    </message>
    <message>
        <source>Логи</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>Открыть папку с логами</source>
        <translation>Open the log folder</translation>
    </message>
    <message>
        <source>User ID:</source>
        <translation>User ID:</translation>
    </message>
    <message>
        <source>Идентификатор пользователя платформы</source>
        <translation>Your user ID on the platform</translation>
    </message>
    <message>
        <source>Токен:</source>
        <translation>Token:</translation>
    </message>
    <message>
        <source>API-токен платформы</source>
        <translation>Your platform API token</translation>
    </message>
    <message>
        <source>Адрес платформы:</source>
        <translation>Platform address:</translation>
    </message>
    <message>
        <source>wss://адрес-платформы</source>
        <translation>wss://platform-address</translation>
    </message>
    <message>
        <source>Адрес MetaTrader:</source>
        <translation>MetaTrader address:</translation>
    </message>
    <message>
        <source>http://127.0.0.1</source>
        <translation>http://127.0.0.1</translation>
    </message>
    <message>
        <source>Счёт:</source>
        <translation>Account:</translation>
    </message>
    <message>
        <source>Счёт, на котором открываются опционы</source>
        <translation>The account options are opened on</translation>
    </message>
    <message>
        <source>Старт</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Подключиться к платформе и начать торговлю</source>
        <translation>Connect to the platform and start trading</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Отключиться от платформы и приостановить торговлю</source>
        <translation>Disconnect from the platform and pause trading</translation>
    </message>
    <message>
        <source>Мани-менеджмент</source>
        <translation>Money management</translation>
    </message>
    <message>
        <source>№</source>
        <translation>#</translation>
    </message>
    <message>
        <source>Тип ММ</source>
        <translation>MM mode</translation>
    </message>
    <message>
        <source>Инвестиция</source>
        <translation>Investment</translation>
    </message>
    <message>
        <source>Экспирация</source>
        <translation>Expiry</translation>
    </message>
    <message>
        <source>WIN</source>
        <translation>WIN</translation>
    </message>
    <message>
        <source>LOSS</source>
        <translation>LOSS</translation>
    </message>
    <message>
        <source>Тейк профит</source>
        <translation>Take profit</translation>
    </message>
    <message>
        <source>Стоп лосс</source>
        <translation>Stop loss</translation>
    </message>
    <message>
        <source>Добавить строку</source>
        <translation>Add row</translation>
    </message>
    <message>
        <source>Добавить строку, скопировав последнюю</source>
        <translation>Add a row copied from the last one</translation>
    </message>
    <message>
        <source>Удалить строку</source>
        <translation>Delete row</translation>
    </message>
    <message>
        <source>Удалить последнюю строку</source>
        <translation>Delete the last row</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Проверить и сохранить таблицу мани-менеджмента</source>
        <translation>Check and save the money-management table</translation>
    </message>
    <message>
        <source>Журнал событий</source>
        <translation>Event log</translation>
    </message>
    <message>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>Скрыть сводку</source>
        <translation>Hide summary</translation>
    </message>
    <message>
        <source>Счёт</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>Начало периода</source>
        <translation>Period start</translation>
    </message>
    <message>
        <source>Конец периода</source>
        <translation>Period end</translation>
    </message>
    <message>
        <source>Применить</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Обновить список сделок</source>
        <translation>Refresh the list of trades</translation>
    </message>
    <message>
        <source>Удалить статистику</source>
        <translation>Delete statistics</translation>
    </message>
    <message>
        <source>Удалить показанные сделки</source>
        <translation>Delete the trades shown</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>6</source>
        <translation>6</translation>
    </message>
    <message>
        <source>7</source>
        <translation>7</translation>
    </message>
    <message>
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <source>9</source>
        <translation>9</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>11</source>
        <translation>11</translation>
    </message>
    <message>
        <source>12</source>
        <translation>12</translation>
    </message>
    <message>
        <source>Показатель</source>
        <translation>Metric</translation>
    </message>
    <message>
        <source>Значение</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Актив</source>
        <translation>Asset</translation>
    </message>
    <message>
        <source>Время открытия</source>
        <translation>Open time</translation>
    </message>
    <message>
        <source>Время закрытия</source>
        <translation>Close time</translation>
    </message>
    <message>
        <source>Цена открытия</source>
        <translation>Open price</translation>
    </message>
    <message>
        <source>Тип сделки</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>Цена закрытия</source>
        <translation>Close price</translation>
    </message>
    <message>
        <source>Пункты</source>
        <translation>Points</translation>
    </message>
    <message>
        <source>Объём</source>
        <translation>Amount</translation>
    </message>
    <message>
        <source>Процент</source>
        <translation>Payout %</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Настройки пар, расписания и новостей загружаются…</source>
        <translation>Loading pair, schedule and news settings…</translation>
    </message>
    <message>
        <source>не удовлетворяет условиям (мин $0.1, макс $2,000)</source>
        <translation>is outside the allowed range (min $0.1, max $2,000)</translation>
    </message>
    <message>
        <source>не удовлетворяет условиям (мин ₽20, макс ₽200,000)</source>
        <translation>is outside the allowed range (min ₽20, max ₽200,000)</translation>
    </message>
    <message>
        <source>Инвестиция должна быть числом или процентом в строке</source>
        <translation>Investment must be a number or a percentage in row</translation>
    </message>
    <message>
        <source>Баланс сделки в строке</source>
        <translation>The stake in row</translation>
    </message>
    <message>
        <source>Неверный формат или слишком короткий интервал экспирации в строке</source>
        <translation>Invalid format or too short an expiry in row</translation>
    </message>
    <message>
        <source>Экспирация в формате числа должна быть одним из следующих значений: 1, 5, 15, 30, 60 Строка</source>
        <translation>An expiry given as a number must be one of 1, 5, 15, 30, 60. Row</translation>
    </message>
    <message>
        <source>Экспирация должна быть числом или временем в строке</source>
        <translation>Expiry must be a number or a time in row</translation>
    </message>
    <message>
        <source>Параметр WIN должен быть целым числом в строке</source>
        <translation>WIN must be a whole number in row</translation>
    </message>
    <message>
        <source>Параметр LOSS должен быть целым числом в строке</source>
        <translation>LOSS must be a whole number in row</translation>
    </message>
    <message>
        <source>Параметр LOSS выходит за диапазон таблицы в строке</source>
        <translation>LOSS points past the end of the table in row</translation>
    </message>
    <message>
        <source>Параметр WIN не должен указывать на текущую строку в строке</source>
        <translation>WIN must not point to its own row in row</translation>
    </message>
    <message>
        <source>Параметр LOSS не должен указывать на текущую строку в строке</source>
        <translation>LOSS must not point to its own row in row</translation>
    </message>
    <message>
        <source>Некорректный режим обработки в строке</source>
        <translation>Invalid money-management mode in row</translation>
    </message>
    <message>
        <source>Для выбранного вами режима необходимо настроить хотя бы 2 строки</source>
        <translation>The selected mode needs at least 2 rows</translation>
    </message>
    <message>
        <source>Тейк профит и Стоп лосс должны быть числами в строке</source>
        <translation>Take profit and stop loss must be numbers in row</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Не удаётся установить стабильную связь с платформой.</source>
        <translation>Cannot keep a stable connection to the platform.</translation>
    </message>
    <message>
        <source>Ping timeout — соединение может быть нестабильным.</source>
        <translation>Ping timeout: the connection may be unstable.</translation>
    </message>
    <message>
        <source>{pair} сделка не открыта, есть открытый опцион {pair}</source>
        <translation>{pair}: trade not opened, an option on {pair} is still open</translation>
    </message>
    <message>
        <source>{pair} сделка не открыта, есть открытый опцион.</source>
        <translation>{pair}: trade not opened, another option is still open.</translation>
    </message>
    <message>
        <source>Расчетная сумма ставки ({currency}{investment}) меньше минимальной ставки. Сделка не открывается. ({pair}:{direction}) на аккаунте «{account}». (мин {currency}{min_limit})</source>
        <translation>The calculated stake ({currency}{investment}) is below the minimum stake. Trade not opened. ({pair}:{direction}) on the “{account}” account. (min {currency}{min_limit})</translation>
    </message>
    <message>
        <source>Расчетная сумма ставки ({currency}{investment}) больше максимальной ставки. Сделка не открывается. ({pair}:{direction}) на аккаунте «{account}». (макс {currency}{max_limit})</source>
        <translation>The calculated stake ({currency}{investment}) is above the maximum stake. Trade not opened. ({pair}:{direction}) on the “{account}” account. (max {currency}{max_limit})</translation>
    </message>
    <message>
        <source>Серия опционов пересекается с выходных днём. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>The option series would run into the weekend. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Серия опционов пересекается с расписанием снижения выплат. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>The option series would run into a reduced-payout period. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Опцион пересекается с выходных днём. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>The option would run into the weekend. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Опцион пересекается с расписанием снижения выплат. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>The option would run into a reduced-payout period. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Баланс превысил &lt;span style=&apos;color:green&apos;&gt;Тейк профит&lt;/span&gt;. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>Balance has reached &lt;span style=&apos;color:green&apos;&gt;take profit&lt;/span&gt;. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Баланс меньше &lt;span style=&apos;color:red&apos;&gt;Стоп лосс&lt;/span&gt;. Открытие опциона ({pair}:{direction}) остановлено.</source>
        <translation>Balance has fallen to &lt;span style=&apos;color:red&apos;&gt;stop loss&lt;/span&gt;. Option ({pair}:{direction}) not opened.</translation>
    </message>
    <message>
        <source>Открытие опциона...</source>
        <translation>Opening option...</translation>
    </message>
    <message>
        <source>Пары</source>
        <translation>Pair</translation>
    </message>
    <message>
        <source>не существует.</source>
        <translation>does not exist.</translation>
    </message>
    <message>
        <source>Платформа отклонила открытие опциона ({pair}:{direction}): {reason}</source>
        <translation>The platform rejected the option ({pair}:{direction}): {reason}</translation>
    </message>
    <message>
        <source>Опцион открыт. Актив:</source>
        <translation>Option opened. Asset:</translation>
    </message>
    <message>
        <source>Направление:</source>
        <translation>Direction:</translation>
    </message>
    <message>
        <source>Инвестиция:</source>
        <translation>Investment:</translation>
    </message>
    <message>
        <source>Экспирация:</source>
        <translation>Expiry:</translation>
    </message>
    <message>
        <source>Режим №</source>
        <translation>Mode </translation>
    </message>
    <message>
        <source>Строка</source>
        <translation>Row</translation>
    </message>
    <message>
        <source>Опцион {option_id} ({pair}:{direction}) открыт, но не записан в статистику. Причина: {reason}</source>
        <translation>Option {option_id} ({pair}:{direction}) was opened but could not be recorded in the statistics. Reason: {reason}</translation>
    </message>
    <message>
        <source>Результат опциона {option_id} не записан в статистику. Причина: {reason}</source>
        <translation>The result of option {option_id} could not be recorded in the statistics. Reason: {reason}</translation>
    </message>
    <message>
        <source>программа остановилась до ответа; запрос отправлен {time}</source>
        <translation>the program stopped before the answer came; the request was sent at {time}</translation>
    </message>
    <message>
        <source>Все его записи остались в отложенной копии. Начат новый файл, сделки записываются в него.</source>
        <translation>All its records are in the copy set aside. A new file has been started; trades are recorded in it.</translation>
    </message>
    <message>
        <source>Серия опционов</source>
        <translation>Option series </translation>
    </message>
    <message>
        <source>завершена.</source>
        <translation> completed.</translation>
    </message>
    <message>
        <source>Новостной фильтр</source>
        <translation>News filter</translation>
    </message>
    <message>
        <source>Разрешенные валютные пары</source>
        <translation>Allowed currency pairs</translation>
    </message>
    <message>
        <source>Расписание</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Торговля запрещена настройками для</source>
        <translation>Trading is blocked by the settings for</translation>
    </message>
    <message>
        <source>в адресе MetaTrader не указан хост</source>
        <translation>the MetaTrader address has no host</translation>
    </message>
    <message>
        <source>не удалось найти адрес {host}: {error}</source>
        <translation>cannot resolve {host}: {error}</translation>
    </message>
    <message>
        <source>нет прав на порт {port} адреса {host}: на Linux порты ниже 1024 требуют разрешения</source>
        <translation>no permission for port {port} on {host}: on Linux, ports below 1024 need extra rights</translation>
    </message>
    <message>
        <source>порт {port} адреса {host} уже занят</source>
        <translation>port {port} on {host} is already in use</translation>
    </message>
    <message>
        <source>адрес {host} не принадлежит этому компьютеру</source>
        <translation>{host} is not an address of this computer</translation>
    </message>
    <message>
        <source>не удалось открыть {host}:{port}: {error}</source>
        <translation>cannot listen on {host}:{port}: {error}</translation>
    </message>
    <message>
        <source>не удалось открыть {host}:{port}</source>
        <translation>cannot listen on {host}:{port}</translation>
    </message>
    <message>
        <source>Не удалось найти свободный порт.</source>
        <translation>No free port found.</translation>
    </message>
    <message>
        <source>приёмник сигналов перестал принимать соединения</source>
        <translation>the signal receiver stopped accepting connections</translation>
    </message>
    <message>
        <source>Реальный RUB</source>
        <translation>Real RUB</translation>
    </message>
    <message>
        <source>Реальный USD</source>
        <translation>Real USD</translation>
    </message>
    <message>
        <source>Демо аккаунт</source>
        <translation>Demo account</translation>
    </message>
    <message>
        <source>Любой</source>
        <translation>Any</translation>
    </message>
    <message>
        <source>Не удалось открыть папку {path}</source>
        <translation>Cannot open the folder {path}</translation>
    </message>
    <message>
        <source>Тёмная</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Светлая</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Отказано. Заполните поля UserId и Token и url!</source>
        <translation>Refused. Fill in User ID, Token and the platform address!</translation>
    </message>
    <message>
        <source>Внимание</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Необходимо настроить мани-менеджмент перед подключением к платформе.</source>
        <translation>Set up money management before connecting to the platform.</translation>
    </message>
    <message>
        <source>Старт не выполнен: {reason}</source>
        <translation>Start failed: {reason}</translation>
    </message>
    <message>
        <source>Соединение установлено</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>нет соединения</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>Торговля приостановлена.</source>
        <translation>Trading paused.</translation>
    </message>
    <message>
        <source>Приёмник сигналов не запущен: {reason}. Сигналы MetaTrader не принимаются до перезапуска программы.</source>
        <translation>Signal receiver not started: {reason}. MetaTrader signals are not accepted until the program is restarted.</translation>
    </message>
    <message>
        <source>Сигнал {pair}:{direction} пропущен: нет соединения с платформой.</source>
        <translation>Signal {pair}:{direction} skipped: no connection to the platform.</translation>
    </message>
    <message>
        <source>Дата и время (МСК):</source>
        <translation>Date and time (MSK):</translation>
    </message>
    <message>
        <source>Пинг:</source>
        <translation>Ping:</translation>
    </message>
    <message>
        <source>Успех</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>Данные сохранены успешно!</source>
        <translation>Saved successfully!</translation>
    </message>
    <message>
        <source>Таблица не сохранена: {error}</source>
        <translation>Table not saved: {error}</translation>
    </message>
    <message>
        <source>Всего (Total)</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Прибыльных (Profit)</source>
        <translation>Profit trades</translation>
    </message>
    <message>
        <source>Убыточных (Loss)</source>
        <translation>Loss trades</translation>
    </message>
    <message>
        <source>С возвратом (Refund)</source>
        <translation>Refunded trades</translation>
    </message>
    <message>
        <source>Процент побед % (Win rate %)</source>
        <translation>Win rate %</translation>
    </message>
    <message>
        <source>Общий результат (Total net profit)</source>
        <translation>Total net profit</translation>
    </message>
    <message>
        <source>Сумма прибыльных (Gross profit)</source>
        <translation>Gross profit</translation>
    </message>
    <message>
        <source>Сумма убыточных (Gross loss)</source>
        <translation>Gross loss</translation>
    </message>
    <message>
        <source>Средняя прибыльная (Average profit trade)</source>
        <translation>Average profit trade</translation>
    </message>
    <message>
        <source>Средняя убыточная (Average loss trade)</source>
        <translation>Average loss trade</translation>
    </message>
    <message>
        <source>Макс. непрерывных выигрышей (Max consecutive wins)</source>
        <translation>Max consecutive wins</translation>
    </message>
    <message>
        <source>Макс. непрерывных проигрышей (Max consecutive losses)</source>
        <translation>Max consecutive losses</translation>
    </message>
    <message>
        <source>Подтверждение удаления</source>
        <translation>Confirm deletion</translation>
    </message>
    <message>
        <source>Вы уверены, что хотите удалить выбранную статистику?</source>
        <translation>Are you sure you want to delete the selected statistics?</translation>
    </message>
    <message>
        <source>Статистика не удалена: {reason}</source>
        <translation>Statistics not deleted: {reason}</translation>
    </message>
    <message>
        <source>Показать сводку</source>
        <translation>Show summary</translation>
    </message>
    <message>
        <source>{percent}% баланса</source>
        <translation>{percent}% of balance</translation>
    </message>
    <message>
        <source>Ставка одного сигнала: {stake} (строка {row})</source>
        <translation>Stake per signal: {stake} (row {row})</translation>
    </message>
    <message>
        <source>Проигрыши идут по кругу {rows}: серия не заканчивается проигрышами. Ставки {stakes}, за один круг {total}</source>
        <translation>Losses loop {rows}: the series never ends on losses. Stakes {stakes}, {total} per loop</translation>
    </message>
    <message>
        <source>Серия проигрышей {rows}: ставки {stakes}, всего {total}</source>
        <translation>Losing streak {rows}: stakes {stakes}, total {total}</translation>
    </message>
    <message>
        <source>Открыт</source>
        <translation>Traded</translation>
    </message>
    <message>
        <source>Отказ</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>Пропущен</source>
        <translation>Skipped</translation>
    </message>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Новости</source>
        <translation>News</translation>
    </message>
    <message>
        <source>Пара заблокирована</source>
        <translation>Pair blocked</translation>
    </message>
    <message>
        <source>Нет соединения</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>Пара не поддерживается</source>
        <translation>Unsupported pair</translation>
    </message>
    <message>
        <source>Выходные</source>
        <translation>Weekend</translation>
    </message>
    <message>
        <source>Сниженные выплаты</source>
        <translation>Reduced payout</translation>
    </message>
    <message>
        <source>Лимиты ставки</source>
        <translation>Stake limits</translation>
    </message>
    <message>
        <source>Пары нет на платформе</source>
        <translation>Pair not offered by the platform</translation>
    </message>
    <message>
        <source>Опцион {id}, строка {row}, режим {mode}</source>
        <translation>Option {id}, row {row}, mode {mode}</translation>
    </message>
    <message>
        <source>Время (МСК)</source>
        <translation>Time (MSK)</translation>
    </message>
    <message>
        <source>Пара</source>
        <translation>Pair</translation>
    </message>
    <message>
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>Получено</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>Итог</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>Подробности</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Движок, мкс</source>
        <translation>Engine, µs</translation>
    </message>
    <message>
        <source>Запрос отправлен, мкс</source>
        <translation>Request sent, µs</translation>
    </message>
    <message>
        <source>Ответ, мкс</source>
        <translation>Answer, µs</translation>
    </message>
    <message>
        <source>Итог:</source>
        <translation>Outcome:</translation>
    </message>
    <message>
        <source>Все</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Нет замеров до отправки запроса</source>
        <translation>No request timings yet</translation>
    </message>
    <message>
        <source>Получен → запрос отправлен: p50 {p50} мкс, p95 {p95} мкс ({count})</source>
        <translation>Received → request sent: p50 {p50} µs, p95 {p95} µs ({count})</translation>
    </message>
    <message>
        <source>До</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>После</source>
        <translation>After</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Важность</source>
        <translation>Impact</translation>
    </message>
    <message>
        <source>Валюта</source>
        <translation>Currency</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Включить фильтр</source>
        <translation>Enable filter</translation>
    </message>
    <message>
        <source>Выключить фильтр</source>
        <translation>Disable filter</translation>
    </message>
    <message>
        <source>Настройка фильтра</source>
        <translation>Filter settings</translation>
    </message>
    <message>
        <source>Внимание!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Фильтр выключен!</source>
        <translation>Filter is off!</translation>
    </message>
    <message>
        <source>Загрузка...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>Настройка новостного фильтра</source>
        <translation>News filter settings</translation>
    </message>
    <message>
        <source>Укажите промежутки времени в минутах для фильтрации новостных событий:</source>
        <translation>Set the time windows around news events, in minutes:</translation>
    </message>
    <message>
        <source>Низкая волатильность</source>
        <translation>Low impact</translation>
    </message>
    <message>
        <source>Средняя волатильность</source>
        <translation>Medium impact</translation>
    </message>
    <message>
        <source>Высокая волатильность</source>
        <translation>High impact</translation>
    </message>
    <message>
        <source>Время До:</source>
        <translation>Minutes before:</translation>
    </message>
    <message>
        <source>Время После:</source>
        <translation>Minutes after:</translation>
    </message>
    <message>
        <source>Только основанные на валюте, затронутой новостями</source>
        <translation>Only pairs with the currency of the event</translation>
    </message>
    <message>
        <source>Обратный новостной фильтр (торговля на новостях)</source>
        <translation>Reverse news filter (trade the news)</translation>
    </message>
    <message>
        <source>Ок</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Расписание торговли (по МСК)</source>
        <translation>Trading schedule (Moscow time)</translation>
    </message>
    <message>
        <source>Пн</source>
        <translation>Mon</translation>
    </message>
    <message>
        <source>Вт</source>
        <translation>Tue</translation>
    </message>
    <message>
        <source>Ср</source>
        <translation>Wed</translation>
    </message>
    <message>
        <source>Чт</source>
        <translation>Thu</translation>
    </message>
    <message>
        <source>Пт</source>
        <translation>Fri</translation>
    </message>
    <message>
        <source>Сб</source>
        <translation>Sat</translation>
    </message>
    <message>
        <source>Вс</source>
        <translation>Sun</translation>
    </message>
    <message>
        <source>Активен</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>От:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>До:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>+ Добавить интервал</source>
        <translation>+ Add interval</translation>
    </message>
    <message>
        <source>&lt;b&gt;Отказ от ответственности&lt;/b&gt;&lt;br&gt;&lt;br&gt;
Настоящим сообщаем, что предоставляемая услуга является автоматической торговой системой, 
и результаты её работы не гарантируют прибыль. Торговля на финансовых рынках связана с высоким уровнем риска, 
и возможны как значительные прибыли, так и убытки.&lt;br&gt;&lt;br&gt;
Пользователь полностью осознает и принимает на себя все риски, связанные с использованием данного бота. 
Администрация не несет ответственности за любые финансовые потери или убытки, 
возникшие в результате использования данной автоматической системы.&lt;br&gt;&lt;br&gt;
Перед началом использования рекомендуется ознакомиться с условиями и проверить 
используемые торговые системы на учебном счёте.&lt;br&gt;&lt;br&gt;
Использование бота означает согласие с данным отказом от ответственности.</source>
        <translation>&lt;b&gt;Disclaimer&lt;/b&gt;&lt;br&gt;&lt;br&gt;
Please note that this service is an automated trading system, 
and its results do not guarantee a profit. Trading on financial markets carries a high level of risk, 
and both significant profits and significant losses are possible.&lt;br&gt;&lt;br&gt;
The user fully understands and accepts all risks of using this bot. 
The administration accepts no liability for any financial losses or damages 
arising from the use of this automated system.&lt;br&gt;&lt;br&gt;
Before you start, we recommend reading the terms and testing 
your trading systems on a demo account.&lt;br&gt;&lt;br&gt;
Using the bot means that you accept this disclaimer.</translation>
    </message>
    <message>
        <source>Отказ от ответственности</source>
        <translation>Disclaimer</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Требуется перезапуск</source>
        <translation>Restart required</translation>
    </message>
    <message>
        <source>Изменение языка вступит в силу после перезапуска приложения.</source>
        <translation>The new language takes effect after the application restarts.</translation>
    </message>
    <message>
        <source>Связь с платформой потеряна: {reason}. Переподключение...</source>
        <translation>Connection to the platform lost: {reason}. Reconnecting...</translation>
    </message>
    <message>
        <source>Связь с платформой восстановлена.</source>
        <translation>Connection to the platform restored.</translation>
    </message>
    <message>
        <source>Опционов без результата: {count}. Отчёты о завершении, отправленные платформой во время обрыва, могли не дойти; их записи остаются в статистике незавершёнными (⌛).</source>
        <translation>Options still without a result: {count}. Results the platform sent while the connection was down may have been lost; their trades stay pending (⌛) in the statistics.</translation>
    </message>
    <message>
        <source>Сигнал ({pair}:{direction}) не отправлен на платформу: пара или направление содержат недопустимые символы.</source>
        <translation>Signal ({pair}:{direction}) not sent to the platform: the pair or the direction contains characters that are not allowed.</translation>
    </message>
    <message>
        <source>Опцион {pair}:{direction} на {stake}, экспирация {expiration}, мог открыться на платформе: ответ не получен ({reason}). Проверьте его на платформе; повторно он не открывается.</source>
        <translation>Option {pair}:{direction} for {stake}, expiry {expiration}, may have been opened on the platform: no answer came ({reason}). Check it on the platform; it will not be opened again.</translation>
    </message>
    <message>
        <source>Опцион {pair} завершён. Результат: {result}</source>
        <translation>Option {pair} closed. Result: {result}</translation>
    </message>
    <message>
        <source>Опцион {pair}:{direction} завершён. Результат: {result}</source>
        <translation>Option {pair}:{direction} closed. Result: {result}</translation>
    </message>
    <message>
        <source>Таблица мани-менеджмента сохранена: торговля возобновлена.</source>
        <translation>Money management table saved: trading resumed.</translation>
    </message>
    <message>
        <source>Таблица мани-менеджмента не сохранена: сигналы не торгуются до успешного сохранения.</source>
        <translation>Money management table not saved: signals are not traded until it is saved.</translation>
    </message>
    <message>
        <source>Файл {file} не читается ({reason}) и отложен как {moved}.</source>
        <translation>The file {file} cannot be read ({reason}) and was set aside as {moved}.</translation>
    </message>
    <message>
        <source>Файл {file} не прочитан ({reason}).</source>
        <translation>The file {file} was not read ({reason}).</translation>
    </message>
    <message>
        <source>Использованы значения по умолчанию.</source>
        <translation>Default values are used.</translation>
    </message>
    <message>
        <source>Поля входа пусты: введите данные входа заново.</source>
        <translation>The login fields are empty: enter your login details again.</translation>
    </message>
    <message>
        <source>Токен взят из файла для хранилища учётных данных, в копии его нет; остальные поля входа введите заново.</source>
        <translation>The token was taken from the file for the credential store and is not in the kept copy; enter the other login fields again.</translation>
    </message>
    <message>
        <source>Токен из повреждённого файла не удалось сохранить в хранилище учётных данных; он остаётся в поле токена и сохранится при нажатии «Старт».</source>
        <translation>The token from the damaged file could not be saved in the credential store; it stays in the token field and is saved when you press “Start”.</translation>
    </message>
    <message>
        <source>Сигналы не торгуются, пока вы не проверите разрешённые пары, расписание и настройки новостей на боковой панели и не нажмёте «Сохранить настройки».</source>
        <translation>Signals are not traded until you have checked the allowed pairs, the schedule and the news settings in the side panel and pressed “Save settings”.</translation>
    </message>
    <message>
        <source>Программа запущена на русском языке.</source>
        <translation>The program has started in Russian.</translation>
    </message>
    <message>
        <source>Папка данных этой копии найдена снова: {folder}. Настройки, статистика и токен сохранены.</source>
        <translation>The data folder of this copy was found again: {folder}. Settings, statistics and token are kept.</translation>
    </message>
    <message>
        <source>Папку данных этой копии определить не удалось; создана новая: {folder}. Прежние папки остались на диске нетронутыми.</source>
        <translation>The data folder of this copy could not be determined; a new one was created: {folder}. The earlier folders are left untouched on disk.</translation>
    </message>
    <message>
        <source>Сигнал {pair} не торгуется: разрешённые пары, расписание или настройки новостей не подтверждены. Проверьте их на боковой панели и нажмите «Сохранить настройки».</source>
        <translation>Signal {pair} is not traded: the allowed pairs, the schedule or the news settings are not confirmed. Check them in the side panel and press “Save settings”.</translation>
    </message>
    <message>
        <source>Сохранить настройки</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>Проверьте разрешённые пары, расписание и настройки новостей: сигналы торгуются только после сохранения.</source>
        <translation>Check the allowed pairs, the schedule and the news settings: signals are traded only after saving.</translation>
    </message>
    <message>
        <source>Настройки пар, расписания и новостей сохранены: сигналы снова торгуются.</source>
        <translation>Pair, schedule and news settings saved: signals are traded again.</translation>
    </message>
    <message>
        <source>Подключение к платформе {url}...</source>
        <translation>Connecting to the platform {url}...</translation>
    </message>
    <message>
        <source>Экспорт CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>Результат, {currency}</source>
        <translation>P/L, {currency}</translation>
    </message>
    <message>
        <source>Нет закрытых сделок за период</source>
        <translation>No closed trades in the period</translation>
    </message>
    <message>
        <source>Будет удалено сделок: {count}.</source>
        <translation>Trades to be deleted: {count}.</translation>
    </message>
    <message>
        <source>Удалено сделок: {count}.</source>
        <translation>Trades deleted: {count}.</translation>
    </message>
    <message>
        <source>Сделок выгружено: {count}. Файл: {file}</source>
        <translation>Trades exported: {count}. File: {file}</translation>
    </message>
    <message>
        <source>Файл не записан: {error}</source>
        <translation>The file was not written: {error}</translation>
    </message>
    <message>
        <source>CSV для Excel (*.csv)</source>
        <translation>CSV for Excel (*.csv)</translation>
    </message>
    <message>
        <source>CSV как в списке (*.csv)</source>
        <translation>CSV as in the list (*.csv)</translation>
    </message>
    <message>
        <source>Окно открыто в размере и на месте по умолчанию.</source>
        <translation>The window opened at its default size and place.</translation>
    </message>
    <message>
        <source>Сигналы</source>
        <translation>Signals</translation>
    </message>
    <message>
        <source>Новости берутся с адреса по умолчанию {url}.</source>
        <translation>The news now come from the default address {url}.</translation>
    </message>
    <message>
        <source>Календарь неизвестен до следующего обновления; до тех пор новостной фильтр не блокирует сделки.</source>
        <translation>No calendar is known until the next update; until then the news filter blocks no trades.</translation>
    </message>
    <message>
        <source>Календарь не обновлялся с {time} ({reason})</source>
        <translation>The calendar has not been updated since {time} ({reason})</translation>
    </message>
    <message>
        <source>Календарь не получен ({reason}); новостной фильтр не блокирует сделки</source>
        <translation>No calendar received ({reason}); the news filter blocks no trades</translation>
    </message>
    <message>
        <source>Календарь не получен ({reason})</source>
        <translation>No calendar received ({reason})</translation>
    </message>
    <message>
        <source>Календарь неизвестен до следующего обновления; новостной фильтр не блокирует сделки</source>
        <translation>No calendar is known until the next update; the news filter blocks no trades</translation>
    </message>
    <message>
        <source>Календарь неизвестен до следующего обновления</source>
        <translation>No calendar is known until the next update</translation>
    </message>
    <message>
        <source>адрес календаря не http(s)</source>
        <translation>the calendar's address is not an http(s) address</translation>
    </message>
    <message>
        <source>адрес {host} не найден</source>
        <translation>host {host} not found</translation>
    </message>
    <message>
        <source>{host} не принимает соединение</source>
        <translation>{host} refuses the connection</translation>
    </message>
    <message>
        <source>нет связи с {host}</source>
        <translation>no connection to {host}</translation>
    </message>
    <message>
        <source>{host} закрыл соединение без ответа</source>
        <translation>{host} closed the connection without answering</translation>
    </message>
    <message>
        <source>нет ответа за {seconds} с</source>
        <translation>no answer within {seconds} s</translation>
    </message>
    <message>
        <source>сертификату {host} нет доверия</source>
        <translation>the certificate of {host} is not trusted</translation>
    </message>
    <message>
        <source>сертификат {host} просрочен</source>
        <translation>the certificate of {host} has expired</translation>
    </message>
    <message>
        <source>сертификат {host} ещё не действует</source>
        <translation>the certificate of {host} is not valid yet</translation>
    </message>
    <message>
        <source>сертификат выдан не для {host}</source>
        <translation>the certificate was issued for another name than {host}</translation>
    </message>
    <message>
        <source>защищённое соединение с {host} не установлено</source>
        <translation>no secure connection to {host}</translation>
    </message>
    <message>
        <source>{host} перенаправляет слишком много раз или на небезопасный адрес</source>
        <translation>{host} redirects too many times or to an unsafe address</translation>
    </message>
    <message>
        <source>сервер ответил HTTP {status}</source>
        <translation>the server answered HTTP {status}</translation>
    </message>
    <message>
        <source>ответ сервера — не календарь</source>
        <translation>the server's answer is not a calendar</translation>
    </message>
    <message>
        <source>ответ больше {bytes} байт</source>
        <translation>the answer is larger than {bytes} bytes</translation>
    </message>
    <message>
        <source>ни одно из {count} событий ответа не читается</source>
        <translation>none of the answer's {count} events can be read</translation>
    </message>
    <message>
        <source>сервер прислал пустой календарь</source>
        <translation>the server sent an empty calendar</translation>
    </message>
    <message>
        <source>Предложенное расписание ещё не сохранено: проверьте дни ниже. До сохранения торговля идёт по прежнему расписанию.</source>
        <translation>The proposed schedule is not saved yet: check the days below. Until it is saved, trading follows the previous schedule.</translation>
    </message>
    <message>
        <source>Сохранить расписание</source>
        <translation>Save the schedule</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>{day} {hour}:00–{hour}:59 (МСК): сделок {count}</source>
        <translation>{day} {hour}:00–{hour}:59 (Moscow): {count} trades</translation>
    </message>
    <message>
        <source>, выиграно {wins} ({rate} %), итог {net}</source>
        <translation>, {wins} won ({rate} %), net {net}</translation>
    </message>
    <message>
        <source>Когда сигналы выигрывают</source>
        <translation>When the signals win</translation>
    </message>
    <message>
        <source>Валюта:</source>
        <translation>Currency:</translation>
    </message>
    <message>
        <source>Показать:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <source>Процент выигрышей</source>
        <translation>Win rate</translation>
    </message>
    <message>
        <source>По дню недели и часу открытия (МСК)</source>
        <translation>By weekday and opening hour (Moscow time)</translation>
    </message>
    <message>
        <source>Выключить часы с процентом выигрышей ниже</source>
        <translation>Switch off the hours with a win rate below</translation>
    </message>
    <message>
        <source>при сделках не меньше</source>
        <translation>over at least this many trades:</translation>
    </message>
    <message>
        <source>Предложить расписание</source>
        <translation>Propose a schedule</translation>
    </message>
    <message>
        <source>Расписание появится на боковой панели; оно применяется только после сохранения.</source>
        <translation>The schedule appears in the side panel; it applies only once saved.</translation>
    </message>
    <message>
        <source>Чтение сделок…</source>
        <translation>Reading the trades…</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>В выбранном периоде нет завершённых сделок.</source>
        <translation>There are no finished trades in the chosen period.</translation>
    </message>
    <message>
        <source>Завершённых сделок: {count}.</source>
        <translation>Finished trades: {count}.</translation>
    </message>
    <message>
        <source>Нет часов под это правило в расписании; оно не меняется.</source>
        <translation>No hour of the schedule meets this rule; the schedule stays as it is.</translation>
    </message>
    <message>
        <source>Боковая панель расписания ещё не построена; расписание не изменено.</source>
        <translation>The schedule side panel is not built yet; the schedule was not changed.</translation>
    </message>
    <message>
        <source>Предложено выключить часов: {count}. Проверьте расписание на боковой панели и сохраните его, чтобы оно действовало.</source>
        <translation>Hours proposed to switch off: {count}. Check the schedule in the side panel and save it to make it apply.</translation>
    </message>
    <message>
        <source>Проверка таблицы ММ на истории</source>
        <translation>Money-management table on past trades</translation>
    </message>
    <message>
        <source>Сделки, показанные в статистике (аккаунт и период фильтра), проходят по выбранной таблице по правилам торговли: результаты те же, ставки — таблицы.</source>
        <translation>The trades the statistics list (the filter's account and period) go through the chosen table by the trading rules: the same results, the table's stakes.</translation>
    </message>
    <message>
        <source>Таблица редактора</source>
        <translation>The editor's table</translation>
    </message>
    <message>
        <source>Файл mm_data.log</source>
        <translation>File mm_data.log</translation>
    </message>
    <message>
        <source>путь к сохранённой таблице</source>
        <translation>path of a saved table</translation>
    </message>
    <message>
        <source>Выбрать…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>Таблица:</source>
        <translation>Table:</translation>
    </message>
    <message>
        <source>Запустить</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>Начальный баланс:</source>
        <translation>Starting balance:</translation>
    </message>
    <message>
        <source>Таблица</source>
        <translation>Table</translation>
    </message>
    <message>
        <source>На самом деле</source>
        <translation>What happened</translation>
    </message>
    <message>
        <source>Конечный баланс</source>
        <translation>Final balance</translation>
    </message>
    <message>
        <source>Макс. просадка</source>
        <translation>Max. drawdown</translation>
    </message>
    <message>
        <source>Крупнейшая ставка</source>
        <translation>Largest stake</translation>
    </message>
    <message>
        <source>Самая длинная серия убытков</source>
        <translation>Longest losing run</translation>
    </message>
    <message>
        <source>Строка, до которой она дошла</source>
        <translation>Row that run reached</translation>
    </message>
    <message>
        <source>Баланс для худшей серии</source>
        <translation>Balance for the worst series</translation>
    </message>
    <message>
        <source>Открыто опционов</source>
        <translation>Options opened</translation>
    </message>
    <message>
        <source>Баланс для худшей серии: на сколько баланс опускался ниже прежнего максимума вместе со ставками открытых опционов — столько нужно иметь, чтобы пройти эту серию.</source>
        <translation>Balance for the worst series: how far the balance fell below its earlier peak, stakes of open options included — the amount needed to get through that series.</translation>
    </message>
    <message>
        <source>Таблица ММ</source>
        <translation>Money-management table</translation>
    </message>
    <message>
        <source>Выберите файл таблицы.</source>
        <translation>Choose a table file.</translation>
    </message>
    <message>
        <source>Идёт проверка…</source>
        <translation>Replaying…</translation>
    </message>
    <message>
        <source>Проверка не выполнена: {reason}</source>
        <translation>The replay did not run: {reason}</translation>
    </message>
    <message>
        <source>Таблица (режим {mode})</source>
        <translation>Table (mode {mode})</translation>
    </message>
    <message>
        <source>Режим {mode}: открыто опционов {opened} из {count}.</source>
        <translation>Mode {mode}: {opened} of {count} options opened.</translation>
    </message>
    <message>
        <source>Пропущено из-за открытого опциона: {count}.</source>
        <translation>Skipped for a running option: {count}.</translation>
    </message>
    <message>
        <source>Остановлено тейк профитом: {count}.</source>
        <translation>Stopped by the take profit: {count}.</translation>
    </message>
    <message>
        <source>Остановлено стоп лоссом: {count}.</source>
        <translation>Stopped by the stop loss: {count}.</translation>
    </message>
    <message>
        <source>Ставка вне лимитов аккаунта: {count}.</source>
        <translation>Stake outside the account's limits: {count}.</translation>
    </message>
    <message>
        <source>Серия попала бы на выходные: {count}.</source>
        <translation>Series would have run into the weekend: {count}.</translation>
    </message>
    <message>
        <source>Таблица не сказала, что делать: {count}.</source>
        <translation>The table did not say what to do: {count}.</translation>
    </message>
    <message>
        <source>Серий не завершено к концу истории: {count}.</source>
        <translation>Series still running at the end of the history: {count}.</translation>
    </message>
    <message>
        <source>Проверка ММ</source>
        <translation>MM replay</translation>
    </message>
    <message>
        <source>Что сделала бы таблица ММ с показанными сделками</source>
        <translation>What a money-management table would have done with the listed trades</translation>
    </message>
    <message>
        <source>Часы сигналов</source>
        <translation>Signal hours</translation>
    </message>
    <message>
        <source>Процент выигрышей и итог по дням недели и часам (МСК)</source>
        <translation>Win rate and net result by weekday and hour (Moscow time)</translation>
    </message>
    <message>
        <source>таблица не читается ({reason})</source>
        <translation>the table cannot be read ({reason})</translation>
    </message>
    <message>
        <source>в первой строке таблицы нет режима ММ от 0 до 4</source>
        <translation>the first row of the table names no money-management mode 0 to 4</translation>
    </message>
    <message>
        <source>Не хватило баланса на ставку: {count}.</source>
        <translation>Balance too low for the stake: {count}.</translation>
    </message>
    <message>
        <source>Время закрытия (МСК)</source>
        <translation>Close time (Moscow)</translation>
    </message>
    <message>
        <source>{n} с</source>
        <translation>{n} s</translation>
    </message>
    <message>
        <source>{n} мин</source>
        <translation>{n} min</translation>
    </message>
    <message>
        <source>{n} ч</source>
        <translation>{n} h</translation>
    </message>
    <message>
        <source>Приёмник: {address}</source>
        <translation>Receiver: {address}</translation>
    </message>
    <message>
        <source>Приёмник: не работает</source>
        <translation>Receiver: not running</translation>
    </message>
    <message>
        <source>Приёмник: запустится после «Старт»</source>
        <translation>Receiver: starts with “Start”</translation>
    </message>
    <message>
        <source>MetaTrader: обращений не было</source>
        <translation>MetaTrader: no contact yet</translation>
    </message>
    <message>
        <source>MetaTrader: на связи ({age} назад)</source>
        <translation>MetaTrader: in contact ({age} ago)</translation>
    </message>
    <message>
        <source>MetaTrader: нет связи {age}</source>
        <translation>MetaTrader: no contact for {age}</translation>
    </message>
    <message>
        <source>Сигнал: {pair} в {time} МСК</source>
        <translation>Signal: {pair} at {time} MSK</translation>
    </message>
    <message>
        <source>Сигналов не было</source>
        <translation>No signals yet</translation>
    </message>
    <message>
        <source>Платформа: подключена</source>
        <translation>Platform: connected</translation>
    </message>
    <message>
        <source>Платформа: подключение...</source>
        <translation>Platform: connecting...</translation>
    </message>
    <message>
        <source>Платформа: не подключена</source>
        <translation>Platform: not connected</translation>
    </message>
    <message>
        <source>флажок {pair} снят на боковой панели</source>
        <translation>the {pair} box is unchecked in the side panel</translation>
    </message>
    <message>
        <source>до конца дня</source>
        <translation>until the end of the day</translation>
    </message>
    <message>
        <source>до {time} МСК</source>
        <translation>until {time} MSK</translation>
    </message>
    <message>
        <source>в расписании нет открытых интервалов</source>
        <translation>the schedule has no open interval</translation>
    </message>
    <message>
        <source>следующее открытие: {day} {time} МСК</source>
        <translation>next opening: {day} {time} MSK</translation>
    </message>
    <message>
        <source>адрес платформы не найден</source>
        <translation>the platform&apos;s address was not found</translation>
    </message>
    <message>
        <source>платформа не принимает соединения по этому адресу</source>
        <translation>the platform does not accept connections at this address</translation>
    </message>
    <message>
        <source>платформа закрыла соединение</source>
        <translation>the platform closed the connection</translation>
    </message>
    <message>
        <source>платформа не ответила вовремя</source>
        <translation>the platform did not answer in time</translation>
    </message>
    <message>
        <source>ошибка сети</source>
        <translation>network error</translation>
    </message>
    <message>
        <source>защищённое соединение не установлено (сертификат платформы не принят)</source>
        <translation>no secure connection (the platform&apos;s certificate was not accepted)</translation>
    </message>
    <message>
        <source>нет доступа к сети</source>
        <translation>no access to the network</translation>
    </message>
    <message>
        <source>такого имени нет</source>
        <translation>no such name</translation>
    </message>
    <message>
        <source>сервер имён не ответил</source>
        <translation>the name server did not answer</translation>
    </message>
    <message>
        <source>соединение отклонено</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>нет ответа</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>адрес не найден</source>
        <translation>address not found</translation>
    </message>
    <message>
        <source>приёмник закрыл соединение без ответа</source>
        <translation>the receiver closed the connection without an answer</translation>
    </message>
    <message>
        <source>ответ не похож на ответ приёмника</source>
        <translation>the answer is not the receiver's</translation>
    </message>
    <message>
        <source>Проверить приём</source>
        <translation>Check reception</translation>
    </message>
    <message>
        <source>Отправить запрос своему приёмнику сигналов и показать время ответа</source>
        <translation>Send a request to the program's own signal receiver and show how long the answer took</translation>
    </message>
    <message>
        <source>Проверка приёма: приёмник сигналов не работает (причина выше в журнале).</source>
        <translation>Reception check: the signal receiver is not running (the reason is above in the log).</translation>
    </message>
    <message>
        <source>Проверка приёма: приёмник сигналов запускается при первом «Старт».</source>
        <translation>Reception check: the signal receiver starts with the first “Start”.</translation>
    </message>
    <message>
        <source>Проверка приёма: приёмник {address} ответил за {ms} мс.</source>
        <translation>Reception check: receiver {address} answered in {ms} ms.</translation>
    </message>
    <message>
        <source>Проверка приёма: приёмник {address} ответил с кодом {status}.</source>
        <translation>Reception check: receiver {address} answered with code {status}.</translation>
    </message>
    <message>
        <source>Проверка приёма: приёмник {address} не ответил: {error}. Проверьте, не блокирует ли его брандмауэр или антивирус.</source>
        <translation>Reception check: receiver {address} did not answer: {error}. Check whether a firewall or an antivirus blocks it.</translation>
    </message>
    <message>
        <source>Баланс: {amount}</source>
        <translation>Balance: {amount}</translation>
    </message>
    <message>
        <source>Баланс: нет данных</source>
        <translation>Balance: not known yet</translation>
    </message>
    <message>
        <source>не удалось прочитать адрес MetaTrader из настроек</source>
        <translation>the MetaTrader address could not be read from the settings</translation>
    </message>
    <message>
        <source>внутренняя ошибка, подробности в журнале программы</source>
        <translation>internal error, the details are in the program's log</translation>
    </message>
    <message>
        <source>соединение с платформой прервалось</source>
        <translation>the connection to the platform broke off</translation>
    </message>
    <message>
        <source>Сегодня</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>Эта неделя (с понедельника)</source>
        <translation>This week (from Monday)</translation>
    </message>
    <message>
        <source>Этот месяц</source>
        <translation>This month</translation>
    </message>
    <message>
        <source>Всё время</source>
        <translation>All time</translation>
    </message>
    <message>
        <source>Период</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>Выбрать период (время московское)</source>
        <translation>Choose a period (Moscow time)</translation>
    </message>
    <message>
        <source>Поиск пары</source>
        <translation>Find pair</translation>
    </message>
    <message>
        <source>Показать только пары, в названии которых есть этот текст</source>
        <translation>Show only the pairs whose name contains this text</translation>
    </message>
</context>
</TS>
