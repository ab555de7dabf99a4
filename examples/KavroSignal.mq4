//+------------------------------------------------------------------+
//| KavroSignal.mq4                                                  |
//| Sends a trade signal to Kavro Rororav's local receiver whenever  |
//| a fast moving average crosses a slow one on a new bar:           |
//|   GET http://127.0.0.1:80/?pair=<symbol>&direct=<up|down>        |
//|                                                                  |
//| Before the first run, allow the address in the terminal:         |
//|   Tools -> Options -> Expert Advisors -> tick                    |
//|   "Allow WebRequest for listed URL" and add  http://127.0.0.1    |
//|   (with the port when it is not 80, e.g. http://127.0.0.1:81).   |
//| Without it every request fails with error 4060 in the Experts    |
//| log. WebRequest works in Expert Advisors and scripts only, not   |
//| in indicators, and not in the Strategy Tester.                   |
//|                                                                  |
//| At start and every 60 seconds it asks the program               |
//|   GET http://127.0.0.1:80/health                                 |
//| and shows on the chart whether the program answered; the         |
//| program's window shows how long ago the terminal was heard from. |
//+------------------------------------------------------------------+
#property copyright "Kavro Rororav example"
#property version   "1.00"
#property strict

input string ReceiverUrl   = "http://127.0.0.1:80/"; // the program's receiver (port 80-84)
input int    FastPeriod    = 9;                      // fast moving average
input int    SlowPeriod    = 21;                     // slow moving average
input bool   SignalOnStart = false;                  // send one "up" at start, to test the link
input int    TimeoutMs     = 3000;                   // how long to wait for the answer
input int    CheckSeconds  = 60;                     // how often to check the link (0: never)

datetime g_last_bar = 0;

// "http://127.0.0.1:80/" -> "http://127.0.0.1:80": what the terminal's
// allow-list needs (scheme, host and port, no path).
string ReceiverOrigin()
{
   int start = StringFind(ReceiverUrl, "://");
   start = start < 0 ? 0 : start + 3;
   int slash = StringFind(ReceiverUrl, "/", start);
   return slash < 0 ? ReceiverUrl : StringSubstr(ReceiverUrl, 0, slash);
}

// Says what to do when a request failed; true when the terminal refused the
// address itself (it is not in the allow-list).
bool ExplainFailure(const int error)
{
   // 4060: function not confirmed; 4014: function not allowed (newer
   // builds); 5200: the address is not valid for WebRequest.
   if(error == 4060 || error == 4014 || error == 5200)
   {
      Print("KavroSignal: the terminal does not allow requests to ", ReceiverOrigin(), ". Open ",
            "Tools -> Options -> Expert Advisors, tick \"Allow WebRequest for listed URL\" ",
            "and add ", ReceiverOrigin(), " to the list (error ", error, ").");
      return true;
   }
   Print("KavroSignal: no answer from ", ReceiverOrigin(), " (error ", error,
         "). Is Kavro Rororav running, was Start pressed once, and is this its port?");
   return false;
}

// Asks the program whether it is there and shows the answer on the chart.
void CheckLink()
{
   string url = ReceiverOrigin() + "/health";
   char   body[];
   char   answer[];
   string answer_headers;
   ResetLastError();
   int status = WebRequest("GET", url, "", TimeoutMs, body, answer, answer_headers);
   string when = TimeToString(TimeLocal(), TIME_MINUTES | TIME_SECONDS);
   if(status == -1)
   {
      int error = GetLastError();
      if(ExplainFailure(error))
         Comment("Kavro Rororav: WebRequest not allowed for ", ReceiverOrigin(), "\n",
                 "Tools -> Options -> Expert Advisors -> Allow WebRequest for listed URL");
      else
         Comment("Kavro Rororav: no answer at ", when, " (error ", error, ")");
      return;
   }
   string text = CharArrayToString(answer, 0, WHOLE_ARRAY, CP_UTF8);
   if(status != 200)
   {
      Comment("Kavro Rororav: answered ", status, " at ", when);
      return;
   }
   bool platform = StringFind(text, "\"platform_connected\": true") >= 0 ||
                   StringFind(text, "\"platform_connected\":true") >= 0;
   Comment("Kavro Rororav: answered at ", when,
           platform ? " (platform connected)" : " (platform not connected: press Start)");
}

// Percent-encodes everything but letters, digits and "-_.~", so that a
// symbol such as "#EURUSD.pro" arrives as written.
string UrlEncode(const string text)
{
   string out = "";
   uchar bytes[];
   int n = StringToCharArray(text, bytes, 0, WHOLE_ARRAY, CP_UTF8) - 1; // without the final 0
   for(int i = 0; i < n; i++)
   {
      uchar c = bytes[i];
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.' || c == '~';
      if(plain)
         out += CharToString(c);
      else
         out += StringFormat("%%%02X", c);
   }
   return out;
}

// Sends one signal; true when the receiver answered 200 ("PAIR:DIRECTION").
bool SendSignal(const string pair, const string direction)
{
   string url = ReceiverUrl + "?pair=" + UrlEncode(pair) + "&direct=" + UrlEncode(direction);
   char   body[];
   char   answer[];
   string answer_headers;
   ResetLastError();
   int status = WebRequest("GET", url, "", TimeoutMs, body, answer, answer_headers);
   if(status == -1)
   {
      ExplainFailure(GetLastError());
      return false;
   }
   Print("KavroSignal: ", pair, " ", direction, " -> ", status, " ",
         CharArrayToString(answer, 0, WHOLE_ARRAY, CP_UTF8));
   return status == 200;
}

int OnInit()
{
   if(FastPeriod <= 0 || SlowPeriod <= FastPeriod)
   {
      Print("KavroSignal: FastPeriod must be above 0 and below SlowPeriod");
      return INIT_PARAMETERS_INCORRECT;
   }
   g_last_bar = Time[0];
   CheckLink();
   if(CheckSeconds > 0)
      EventSetTimer(CheckSeconds);
   if(SignalOnStart)
      SendSignal(Symbol(), "up");
   return INIT_SUCCEEDED;
}

void OnTimer()
{
   CheckLink();
}

void OnDeinit(const int reason)
{
   EventKillTimer();
   Comment("");
}

void OnTick()
{
   // One decision per bar, on the two bars that have closed.
   if(Time[0] == g_last_bar)
      return;
   g_last_bar = Time[0];

   double fast_now  = iMA(NULL, 0, FastPeriod, 0, MODE_EMA, PRICE_CLOSE, 1);
   double slow_now  = iMA(NULL, 0, SlowPeriod, 0, MODE_EMA, PRICE_CLOSE, 1);
   double fast_prev = iMA(NULL, 0, FastPeriod, 0, MODE_EMA, PRICE_CLOSE, 2);
   double slow_prev = iMA(NULL, 0, SlowPeriod, 0, MODE_EMA, PRICE_CLOSE, 2);

   if(fast_prev <= slow_prev && fast_now > slow_now)
      SendSignal(Symbol(), "up");
   else if(fast_prev >= slow_prev && fast_now < slow_now)
      SendSignal(Symbol(), "down");
}
