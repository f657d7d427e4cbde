// The web GUI page's script: keeps a copy of the state document, merges each "rtn_data" diff
// from /ws into it, asks for the next one, and renders the sections (non-finite values as "-").
"use strict";

(function () {
  var state = {};

  // Merges one diff into the copy. Objects merge member by member; in an array a null element
  // means "unchanged"; any other value replaces what was there (null stands for a number that
  // has no JSON form and is shown as "-").
  function merge(target, diff) {
    if (Array.isArray(diff)) {
      if (!Array.isArray(target)) target = [];
      for (var i = 0; i < diff.length; i++) {
        if (diff[i] === null) continue;
        target[i] = mergeValue(target[i], diff[i]);
      }
      return target;
    }
    if (target === null || typeof target !== "object" || Array.isArray(target)) target = {};
    Object.keys(diff).forEach(function (key) {
      target[key] = mergeValue(target[key], diff[key]);
    });
    return target;
  }

  function mergeValue(target, value) {
    if (value !== null && typeof value === "object") return merge(target, value);
    return value;
  }

  function isNumber(v) { return typeof v === "number" && isFinite(v); }

  // A value for display: "-" for missing, null and non-finite numbers.
  function fmt(v, digits) {
    if (v === undefined || v === null) return "-";
    if (typeof v === "number") {
      if (!isFinite(v)) return "-";
      if (digits === undefined) return String(v);
      return v.toFixed(digits);
    }
    if (Array.isArray(v)) return v.join(",");
    return String(v);
  }

  function pad(n, w) { var s = String(n); while (s.length < w) s = "0" + s; return s; }

  // Epoch nanoseconds as a date and time at UTC+8.
  function fmtTime(ns) {
    if (!isNumber(ns) || ns <= 0) return "-";
    var d = new Date(ns / 1e6 + 8 * 3600 * 1000);
    return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1, 2) + "-" + pad(d.getUTCDate(), 2) +
      " " + pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" +
      pad(d.getUTCSeconds(), 2);
  }

  function fmtPercent(v) { return isNumber(v) ? (v * 100).toFixed(2) + "%" : "-"; }

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function setText(id, text) { document.getElementById(id).textContent = text; }

  // A table of records: `columns` lists [title, function(record) -> text, css class].
  function fillTable(id, columns, rows) {
    var table = document.getElementById(id);
    var head = table.tHead, body = table.tBodies[0];
    if (!head.rows.length) {
      var hr = head.insertRow();
      columns.forEach(function (c) { hr.appendChild(el("th", c[0], c[2])); });
    }
    body.textContent = "";
    rows.forEach(function (r) {
      var tr = body.insertRow();
      columns.forEach(function (c) {
        var text = c[1](r);
        tr.appendChild(el("td", text, c[2] || ""));
      });
    });
  }

  // A two-column table of named fields.
  function fillFields(id, fields, record) {
    var body = document.getElementById(id).tBodies[0];
    body.textContent = "";
    fields.forEach(function (f) {
      var tr = body.insertRow();
      tr.appendChild(el("th", f[0]));
      var td = el("td", f[2](record ? record[f[1]] : undefined));
      td.id = id + "-" + f[1].replace(/_/g, "-");
      tr.appendChild(td);
    });
  }

  function money(v) { return fmt(v, 2); }
  function plain(v) { return fmt(v); }

  function values(map) {
    if (!map || typeof map !== "object") return [];
    return Object.keys(map).sort().map(function (k) { return map[k]; })
      .filter(function (v) { return v && typeof v === "object"; });
  }

  // The account shown: the first account key in the header, else the first in "trade".
  function accountKey() {
    var accounts = (state.action && state.action.accounts) || {};
    var keys = Object.keys(accounts).sort();
    if (keys.length) return keys[0];
    keys = Object.keys(state.trade || {}).sort();
    return keys.length ? keys[0] : null;
  }

  function render() {
    var action = state.action || {};
    setText("mode", fmt(action.mode));
    setText("user-name", fmt(action.user_name));
    setText("file-name", fmt(action.file_name));
    document.getElementById("file-name").title = action.file_path || "";

    var clock = state._bexasdk_backtest || {};
    var backtest = action.mode === "backtest";
    document.getElementById("clock").hidden = !backtest;
    setText("backtest-current", fmtTime(clock.current_dt));
    setText("backtest-start", fmtTime(clock.start_dt));
    setText("backtest-end", fmtTime(clock.end_dt));

    var key = accountKey();
    var descriptor = key && action.accounts ? action.accounts[key] : null;
    setText("account-key", key === null ? "" :
      key + (descriptor && descriptor.account_id ? " / " + descriptor.account_id : ""));
    var trade = (key !== null && state.trade && state.trade[key]) || {};
    var account = trade.accounts && trade.accounts.CNY;
    if (account === null || typeof account !== "object") account = null;

    fillFields("account", [
      ["币种", "currency", plain], ["昨日权益", "pre_balance", money],
      ["账户权益", "balance", money], ["客户权益", "client_equity", money],
      ["可用资金", "available", money], ["浮动盈亏", "float_profit", money],
      ["持仓盈亏", "position_profit", money], ["平仓盈亏", "close_profit", money],
      ["保证金", "margin", money], ["冻结保证金", "frozen_margin", money],
      ["手续费", "commission", money], ["冻结手续费", "frozen_commission", money],
      ["权利金", "premium", money], ["冻结权利金", "frozen_premium", money],
      ["入金", "deposit", money], ["出金", "withdraw", money],
      ["风险度", "risk_ratio", fmtPercent]
    ], account);

    var report = account && account._bexasdk_stat;
    var hasReport = !!report && typeof report === "object";
    document.getElementById("report-section").hidden = !hasReport;
    if (hasReport) {
      setText("punchline", fmt(report.bexasdk_punchline));
      fillFields("report", [
        ["开始日期", "start_date", plain], ["结束日期", "end_date", plain],
        ["起始资金", "start_balance", money], ["结束资金", "balance", money],
        ["收益率", "ror", fmtPercent], ["年化收益率", "annual_yield", fmtPercent],
        ["最大回撤", "max_drawdown", fmtPercent], ["夏普比率", "sharpe_ratio", function (v) { return fmt(v, 4); }],
        ["胜率", "winning_rate", fmtPercent], ["盈亏比", "profit_loss_ratio", function (v) { return fmt(v, 4); }],
        ["开仓次数", "open_times", plain], ["平仓次数", "close_times", plain],
        ["盈利手数", "profit_volumes", plain], ["亏损手数", "loss_volumes", plain],
        ["盈利额", "profit_value", money], ["亏损额", "loss_value", money],
        ["手续费", "commission", money]
      ], report);
    }

    fillTable("positions", [
      ["合约", function (p) { return fmt(p.exchange_id) + "." + fmt(p.instrument_id); }, "text"],
      ["多头", function (p) { return fmt(p.pos_long); }],
      ["多头今仓", function (p) { return fmt(p.pos_long_today); }],
      ["多头开仓均价", function (p) { return money(p.open_price_long); }],
      ["空头", function (p) { return fmt(p.pos_short); }],
      ["空头今仓", function (p) { return fmt(p.pos_short_today); }],
      ["空头开仓均价", function (p) { return money(p.open_price_short); }],
      ["浮动盈亏", function (p) { return money(p.float_profit); }],
      ["持仓盈亏", function (p) { return money(p.position_profit); }],
      ["平仓盈亏", function (p) { return money(p.close_profit); }]
    ], values(trade.positions));

    fillTable("orders", [
      ["委托号", function (o) { return fmt(o.order_id); }, "text"],
      ["合约", function (o) { return fmt(o.exchange_id) + "." + fmt(o.instrument_id); }, "text"],
      ["方向", function (o) { return fmt(o.direction); }, "text"],
      ["开平", function (o) { return fmt(o.offset); }, "text"],
      ["价格", function (o) { return money(o.limit_price); }],
      ["手数", function (o) { return fmt(o.volume_orign); }],
      ["未成交", function (o) { return fmt(o.volume_left); }],
      ["状态", function (o) { return fmt(o.status); }, "text"],
      ["时间", function (o) { return fmtTime(o.insert_date_time); }, "text"],
      ["信息", function (o) { return fmt(o.last_msg); }, "text"]
    ], values(trade.orders).sort(function (a, b) {
      return (a.insert_date_time || 0) - (b.insert_date_time || 0);
    }));

    fillTable("trades", [
      ["成交号", function (t) { return fmt(t.trade_id); }, "text"],
      ["委托号", function (t) { return fmt(t.order_id); }, "text"],
      ["合约", function (t) { return fmt(t.exchange_id) + "." + fmt(t.instrument_id); }, "text"],
      ["方向", function (t) { return fmt(t.direction); }, "text"],
      ["开平", function (t) { return fmt(t.offset); }, "text"],
      ["价格", function (t) { return money(t.price); }],
      ["手数", function (t) { return fmt(t.volume); }],
      ["手续费", function (t) { return money(t.commission); }],
      ["时间", function (t) { return fmtTime(t.trade_date_time); }, "text"]
    ], values(trade.trades).sort(function (a, b) {
      return (a.trade_date_time || 0) - (b.trade_date_time || 0);
    }));

    var subs = Array.isArray(state.subscribed) ? state.subscribed.filter(function (s) {
      return s && typeof s === "object";
    }) : [];
    fillTable("subscriptions", [
      ["合约", function (s) { return fmt(s.symbol); }, "text"],
      ["类型", function (s) {
        if (s.dur_nano === undefined) return "行情";
        if (s.dur_nano === 0) return "Tick";
        return "K线 " + (isNumber(s.dur_nano) ? s.dur_nano / 1e9 + "s" : "-");
      }, "text"]
    ], subs);
  }

  var socket = null;

  function setStatus(text, cls) {
    var s = document.getElementById("status");
    s.textContent = text;
    s.className = "status " + cls;
  }

  function connect() {
    var scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/ws");
    socket.onopen = function () { setStatus("connected", "open"); };
    socket.onmessage = function (event) {
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message && message.aid === "rtn_data" && Array.isArray(message.data)) {
        message.data.forEach(function (diff) {
          if (diff && typeof diff === "object") state = merge(state, diff);
        });
        render();
      }
      // One message per request: ask for the next difference.
      socket.send(JSON.stringify({ aid: "peek_message" }));
    };
    socket.onclose = function () {
      setStatus("disconnected", "closed");
      // A new connection is sent the whole document again.
      state = {};
      setTimeout(connect, 2000);
    };
  }

  window.bexaGui = { merge: merge, fmt: fmt, state: function () { return state; } };
  render();
  connect();
})();
