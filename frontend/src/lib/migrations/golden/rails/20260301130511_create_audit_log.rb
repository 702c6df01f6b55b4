class CreateAuditLog < ActiveRecord::Migration[7.0]
  def change
    create_table :audit_log do |t|
      t.text :message
      t.datetime :logged_on, null: false
    end
  end
end
