class CreateOrderItems < ActiveRecord::Migration[7.0]
  def change
    create_table :order_items do |t|
      t.bigint :order_id, null: false
      t.decimal :price, precision: 10, scale: 2, null: false, default: 0
      t.string :note, limit: 100, comment: 'it\'s'
      t.string :status, null: false, default: 'Active'
      t.timestamp :created_at, null: false, default: -> { 'CURRENT_TIMESTAMP' }
    end
    add_index :order_items, :order_id, name: 'idx_order'
    add_foreign_key :order_items, :orders, column: :order_id, on_delete: :cascade
  end
end
