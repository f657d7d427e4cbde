// Forward declarations of the 26 record types in their fixed store order, and the name of the one
// record store instance over them, so that interface headers can name both without the definitions.
#pragma once

namespace marlo {
namespace md {
struct Exchange;
struct Instrument;
struct Product;
struct Session;
struct ChartContent;
}  // namespace md
namespace future {
struct LoginContent;
struct Account;
struct Position;
struct Order;
struct Trade;
struct Rate;
struct Bank;
struct TransferLog;
struct BankBalance;
struct Notice;
struct ExecOrder;
struct OptionSelfClose;
struct Quote;
}  // namespace future
namespace security {
struct LoginContent;
struct Order;
struct Trade;
struct Position;
struct Account;
struct Bank;
struct TransferLog;
struct Notice;
}  // namespace security

// The store node of one record key (defined with the record store).
template <typename T>
struct ContentNode;

template <typename... Records>
class NodeDb;

// The store over the 26 record types; a type's position in this list is its type index.
using BexaNodeDb = NodeDb<md::Exchange, md::Instrument, md::Product, md::Session, md::ChartContent,
                          future::LoginContent, future::Account, future::Position, future::Order,
                          future::Trade, future::Rate, future::Bank, future::TransferLog,
                          future::BankBalance, future::Notice, future::ExecOrder,
                          future::OptionSelfClose, future::Quote, security::LoginContent,
                          security::Order, security::Trade, security::Position, security::Account,
                          security::Bank, security::TransferLog, security::Notice>;

}  // namespace marlo
