// Filling new PayPal transactions from the PayPal payments of the previous version.
#pragma once

class LK6PayPalTransaction;
class LKPayPalTransaction;

/// The per-record half of the PayPal step. Runs on the thread of the new record's context.
struct LKPayPalConversion {
    /// Copies the payment's texts, dates, flags, quantity and item IDs, makes its fee, gross and tax amounts (each in
    /// its own currency, 0.0 when missing) and its payer address, records the eBay transaction IDs of the sales it
    /// paid for, and saves the record with what it refers to. No account ID is set.
    /// updatePayPalTransaction:fromLK6PayPalTransaction:
    static void updatePayPalTransaction(LKPayPalTransaction& transaction, const LK6PayPalTransaction& payment);
};
